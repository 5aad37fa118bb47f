// Python class LxApi over the API object. The bindings convert and forward;
// the bodies live in the API object.
#include <pybind11/pybind11.h>

#include <memory>
#include <optional>
#include <string>

#include "api/py_api_host.h"
#include "api/py_fast_methods.h"
#include "api/py_interrupts.h"
#include "foundation/py_system_texts.h"
#include "api/python_api.h"
#include "api/registration.h"

namespace py = pybind11;

namespace LxKit2 {
namespace {

constexpr const char* kApiDocstring = R"(澜星量化接口: 登录, 账户, 行情与交易的入口.

创建时完成登录, 连接各账户并等待行情服务就绪; 之后在 wait_update 循环中驱动数据更新.

Example::

    from lxkit2 import LxApi, LxAuth
    api = LxApi(auth=LxAuth("user_name", "password"))
    while api.wait_update():
        pass
)";

constexpr const char* kInitDocstring = R"(创建接口实例.

Args:
    account (LxBaseAccount | list | None): [可选] 账户实例, 或账户实例的列表; 默认为初始资金 10000000 的本地模拟账户 LxSim.
    auth (LxAuth | str): 恒钧账户: LxAuth 实例, 或 "用户名,密码" 形式的字符串.
    backtest (LxBacktest | None): [可选] 回测设置; 回测时账户只能为 LxSim.
    web_gui (bool | str): [可选] 是否启动网页界面, 或 "[ip]:port" 形式的地址; 默认为 False.
    debug (bool | str): [可选] 是否写日志文件, 或日志文件路径 (相对路径位于临时目录 lxkit2/logs 下); 默认为 False.
    disable_print (bool): [可选] 是否关闭通知打印; 默认为 False.

Raises:
    RuntimeError: 参数错误, 登录失败或连接超时; 此时实例已关闭.

Example::

    from lxkit2 import LxApi, LxAuth, LxSim
    api = LxApi(LxSim(init_balance=5000000), auth=LxAuth("user_name", "password"), debug=True)
)";

constexpr const char* kCloseDocstring = R"(关闭接口实例: 注销登录, 释放日志文件; 可多次调用.

关闭后再调用需要行情或交易服务的方法会抛出 RuntimeError.

Example::

    api.close()
)";

constexpr const char* kWaitUpdateDocstring = R"(等待数据更新.

每次调用至少处理一次引擎事件; 有数据更新时返回 True, 到达截止时间时返回 False.
策略被网页控制台暂停时不返回.

Args:
    deadline (float): [可选] 截止时间, 自 1970-01-01 UTC 起的秒数 (如 time.time() + 10); 默认为 0, 表示一直等待.

Returns:
    bool: 有数据更新为 True, 到达截止时间为 False.

Example::

    import time
    while api.wait_update(time.time() + 5):
        print(api.get_account().balance)
)";

// Factory that py::init turns into LxApi.__init__; pybind11 passes each keyword after conversion,
// with _md_url, _srandom and _mock_date_time arriving as md_url, srandom and mock_date_time.
// account, auth, backtest, web_gui and debug stay Python objects so SortApiArguments can accept
// either of the forms the docstring lists, such as True or an address text for web_gui.
std::shared_ptr<LxPythonApi> MakeApi(py::object account, py::object auth, py::object backtest, py::object web_gui,
                                     py::object debug, bool disable_print, SystemPath md_url, int32_t srandom,
                                     int64_t mock_date_time) {
  // The data directory is often built from the script's folder, whose name
  // may not be UTF-8: it is taken as the system's bytes.
  const ApiArguments arguments = SortApiArguments(PythonApiArguments{
      std::move(account), std::move(auth), std::move(backtest), std::move(web_gui), std::move(debug), disable_print,
      std::move(md_url.bytes), srandom, mock_date_time});
  // The shared_ptr matches the holder type declared for the class below; py::init needs a factory
  // to return that holder or a plain pointer.
  return std::make_shared<LxPythonApi>(arguments, MakePythonHost());
}

// wait_update() and wait_update(seconds as a float), the forms of a strategy's
// loop; other deadlines go through the binding and its conversions.
std::optional<bool> WaitUpdateFastPath(LxPythonApi& api, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  // Returning nullopt hands the call to the regular binding, so wait_update(deadline=5.0) and
  // calls with too many arguments get its conversions and error messages.
  if (kwnames != nullptr || nargs > 1) return std::nullopt;
  // No argument means the binding's default deadline of 0.0.
  if (nargs == 0) return api.WaitUpdate(0.0);
  // Only an exact float takes this path; an int such as 10, or an instance of a float subclass, is
  // left to the binding's conversion.
  if (!PyFloat_CheckExact(args[0])) return std::nullopt;
  // The unchecked macro is sound here because the exact float check just passed.
  return api.WaitUpdate(PyFloat_AS_DOUBLE(args[0]));
}

}  // namespace

void RegisterApi(py::module_& module) {
  // Runs before the class is created, once per registration.
  InstallInterruptChecks();
  py::class_<LxPythonApi, std::shared_ptr<LxPythonApi>> api(module, "LxApi", kApiDocstring);
  // web_gui and debug default to False but are taken as Python objects, so a text also passes
  // through to SortApiArguments.
  api.def(py::init(&MakeApi), py::arg("account") = py::none(), py::arg("auth") = py::none(),
           py::arg("backtest") = py::none(), py::arg("web_gui") = false, py::arg("debug") = false,
           py::arg("disable_print") = false, py::arg("_md_url") = "", py::arg("_srandom") = 0,
           py::arg("_mock_date_time") = 0, kInitDocstring)
      .def("close", &LxPythonApi::Close, kCloseDocstring)
      .def("wait_update", &LxPythonApi::WaitUpdate, py::arg("deadline") = 0.0, kWaitUpdateDocstring);
  // Comes after the def of wait_update, so the class already has that method when the fast path is
  // put in front of it.
  PutInFront<WaitUpdateFastPath>(api, "wait_update");
  // Each Bind call adds methods to this same class object, so all of them end up on LxApi.
  BindChangeTestMethods(api);
  BindQuoteMethods(api);
  BindSeriesMethods(api);
  BindOrderMethods(api);
  BindSecuritiesMethods(api);
  BindTradingStatusMethods(api);
}

}  // namespace LxKit2

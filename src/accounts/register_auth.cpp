/*
 * Binds LxAuth to Python, held by shared pointer so that one object can be handed to LxApi. The
 * constructor takes only a user name and a password and passes an empty options text to the C++
 * constructor, which logs in before returning. pybind11 turns that constructor's
 * std::invalid_argument into Python's ValueError, as the docstring states.
 */
#include <memory>
#include <string>

#include "accounts/lx_auth.h"
#include "api/registration.h"

namespace py = pybind11;

namespace LxKit2 {
namespace {

constexpr const char* kAuthDocstring = R"(恒钧用户登录.

创建时即向用户服务登录; 登录失败时抛出 ValueError. 同一个 LxAuth 可交给 LxApi 的 auth 参数使用.

Example::

    from lxkit2 import LxApi, LxAuth
    auth = LxAuth("user_name", "password")
    api = LxApi(auth=auth)
)";

constexpr const char* kInitDocstring = R"(登录用户服务.

Args:
    user_name (str): 恒钧账户的用户名, 不能为空.
    password (str): 恒钧账户的密码, 不能为空.

Raises:
    ValueError: 用户名或密码为空, 或用户服务拒绝登录.
)";

}  // namespace

void RegisterAuth(py::module_& module) {
  py::class_<LxAuth, std::shared_ptr<LxAuth>>(module, "LxAuth", kAuthDocstring)
      .def(py::init([](const std::string& user_name, const std::string& password) {
             return std::make_shared<LxAuth>(user_name, password, std::string{});
           }),
           py::arg("user_name"), py::arg("password"), kInitDocstring,
           // The login waits on the network; other Python threads run meanwhile.
           py::call_guard<py::gil_scoped_release>());
}

}  // namespace LxKit2

#include "backtest/py_target_pos_task.h"

#include "api/argument_checks.h"
#include "api/order_entry.h"
#include "api/python_api.h"
#include "backtest/target_pos_task.h"

namespace py = pybind11;

namespace LxKit2 {
namespace {

constexpr const char* kDefaultPriceMode = "ACTIVE";

// Owns one reference to the callable. The agent's function objects are
// copied and destroyed wherever the agent pleases, so they share this
// holder and never touch the reference count themselves; the holder takes
// the interpreter lock when it lets go, unless the interpreter is gone.
class PythonCallable {
 public:
  explicit PythonCallable(py::object callable) : callable_(std::move(callable)) {}
  ~PythonCallable() {
    if (!Py_IsInitialized()) {
      callable_.release();  // nothing left to give it back to
      return;
    }
    py::gil_scoped_acquire gil;
    callable_ = py::object();
  }
  PythonCallable(const PythonCallable&) = delete;
  PythonCallable& operator=(const PythonCallable&) = delete;

  const py::object& get() const { return callable_; }

 private:
  py::object callable_;
};

// The account's key is read only when several accounts make it matter.
AccountSelector SelectorOf(const py::object& account) {
  if (account.is_none()) return {};
  return {[account] { return py::cast<std::string>(account.attr("_account_key")); }};
}

double CallPythonPriceFunc(const PythonCallable& callable, gxlib::future::Direction direction) {
  const char* side = direction == gxlib::future::Direction::Buy ? "BUY" : "SELL";
  return py::cast<double>(callable.get()(side));
}

}  // namespace

gxlib::extension::TargetPosAgent::PriceFunction MakePythonPriceFunction(const py::object& callable) {
  auto holder = std::make_shared<PythonCallable>(callable);
  return [holder](gxlib::future::Direction direction) { return CallPythonPriceFunc(*holder, direction); };
}

LxTargetPosTask::LxTargetPosTask(const py::object& api, const std::string& symbol, const py::object& price,
                                 const std::string& offset_priority, const py::object& account,
                                 int32_t trading_unit) {
  const auto owner = api.cast<std::shared_ptr<LxPythonApi>>();
  // The cast lets None through as an empty holder.
  if (!owner) throw py::cast_error("Unable to cast Python instance of type NoneType to C++ type LxApi");
  // The texts are quoted in the agent's error messages, which would end them at a NUL.
  RequireNoNul(offset_priority, "offset_priority");
  TargetPosRequest request{symbol, kDefaultPriceMode, offset_priority, trading_unit, {}};
  if (py::isinstance<py::str>(price)) {
    request.price_mode = price.cast<std::string>();
    RequireNoNul(request.price_mode, "price");
  } else if (!price.is_none()) {
    request.price_function = MakePythonPriceFunction(price);
  }
  agent_ = GetTargetPosAgent(owner, request, SelectorOf(account));
}

}  // namespace LxKit2

#include "api/py_api_host.h"

#include <dlfcn.h>

#include <array>
#include <filesystem>
#include <stdexcept>
#include <utility>
#include <vector>

#include "accounts/accounts_direct_counter.h"
#include "accounts/accounts_local_sim.h"
#include "accounts/accounts_relay.h"
#include "accounts/accounts_simulated_service.h"
#include "api/disclaimer.h"
#include "api/py_gil_hooks.h"
#include "api/py_unconstructed_guard.h"
#include "backtest/backtest_settings.h"
#include "foundation/py_system_texts.h"
#include "gui/py_web_gui_host.h"

namespace py = pybind11;

namespace LxKit2 {
namespace {

// Trading methods of LxApi and the securities forms that replace them when the
// only account is a securities account.
constexpr std::array<std::pair<const char*, const char*>, 6> kStockMethodTwins{{
    {"get_account", "_get_stock_account"},
    {"get_order", "_get_stock_order"},
    {"get_trade", "_get_stock_trade"},
    {"get_position", "_get_stock_position"},
    {"insert_order", "_insert_stock_order"},
    {"cancel_order", "_cancel_stock_order"},
}};

// Texts from the engine may hold bytes that are no UTF-8; they are shown with
// replacement characters rather than failing the print.
py::str ToPythonText(const std::string& text) {
  PyObject* decoded = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
  if (decoded == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(decoded);
}

void PrintThroughPython(const std::vector<std::string>& parts) {
  py::gil_scoped_acquire gil;
  py::tuple arguments(parts.size());
  for (std::size_t i = 0; i < parts.size(); ++i) arguments[i] = ToPythonText(parts[i]);
  py::module_::import("builtins").attr("print")(*arguments);
}

PlatformTexts DescribePlatform() {
  const py::module_ platform = py::module_::import("platform");
  return PlatformTexts{ShownText(py::str(platform.attr("platform")())),
                       ShownText(py::str(platform.attr("python_version")()))};
}

// Sets the attributes on the registered class itself, so the rebinding holds
// however the strategy imported it. A missing securities form raises
// AttributeError.
void RebindStockMethods() {
  const py::object api_class = py::type::of<LxPythonApi>();
  for (const auto& [method, twin] : kStockMethodTwins) py::setattr(api_class, method, py::getattr(api_class, twin));
}

// The directory the extension was loaded from: the installed package.
std::filesystem::path PackageDirectory() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&ReleaseGil), &info) == 0 || info.dli_fname == nullptr) {
    return std::filesystem::current_path();
  }
  return std::filesystem::path(info.dli_fname).parent_path();
}

// Each class holds its account by its own shared pointer; the base's holder does not cast.
template <class Account>
bool SortAsAccountOf(const py::handle& object, AccountArgument& sorted) {
  if (!py::isinstance<Account>(object)) return false;
  RequireConstructedArgument(object);
  sorted = std::static_pointer_cast<LxBaseAccount>(object.cast<std::shared_ptr<Account>>());
  return true;
}

// The account classes are tested in the order given; the first match is taken.
template <class... Accounts>
AccountArgument SortAccountOfClasses(const py::handle& object) {
  AccountArgument sorted = InvalidAccount{};
  (SortAsAccountOf<Accounts>(object, sorted) || ...);
  return sorted;
}

AccountArgument SortAccount(const py::handle& object) {
  if (object.is_none()) return DefaultAccount{};
  return SortAccountOfClasses<LxSim, LxAccount, LxNz, LxCtp, LxRohon, LxJees, LxYida, LxCtpMini, LxNzStock>(object);
}

std::vector<AccountArgument> SortAccounts(const py::object& account) {
  std::vector<AccountArgument> sorted;
  // Only a list (or a subclass of it) is a list of accounts; a tuple is refused.
  if (PyList_Check(account.ptr())) {
    for (const py::handle element : py::reinterpret_borrow<py::list>(account)) sorted.push_back(SortAccount(element));
  } else {
    sorted.push_back(SortAccount(account));
  }
  return sorted;
}

AuthArgument SortAuth(const py::object& auth) {
  if (py::isinstance<LxAuth>(auth)) {
    RequireConstructedArgument(auth);
    return auth.cast<std::shared_ptr<LxAuth>>();
  }
  if (py::isinstance<py::str>(auth)) return auth.cast<std::string>();
  return InvalidAuth{};
}

WebGuiArgument SortWebGui(const py::object& web_gui) {
  if (py::isinstance<py::bool_>(web_gui)) return web_gui.cast<bool>();
  if (py::isinstance<py::str>(web_gui)) return web_gui.cast<std::string>();
  return InvalidWebGui{};
}

std::string DebugText(const py::object& debug) {
  // A text is a log file's path, often built from the working directory.
  if (py::isinstance<py::str>(debug)) return SystemBytes(debug);
  return py::str(debug).cast<std::string>();
}

}  // namespace

ApiHost MakePythonHost() {
  ApiHost host;
  host.print = PrintThroughPython;
  host.describe_platform = DescribePlatform;
  host.rebind_stock_methods = RebindStockMethods;
  host.release_interpreter = ReleaseGil;
  host.acquire_interpreter = AcquireGil;
  host.disclaimer_address = DisclaimerAddress(PackageDirectory());
  host.make_web_gui_host = MakePythonWebGuiHost;
  return host;
}

ApiArguments SortApiArguments(const PythonApiArguments& arguments) {
  try {
    ApiArguments sorted;
    sorted.accounts = SortAccounts(arguments.account);
    sorted.auth = SortAuth(arguments.auth);
    // Only an LxBacktest starts a backtest; any other object runs live.
    if (py::isinstance<BackTest>(arguments.backtest)) {
      RequireConstructedArgument(arguments.backtest);
      sorted.backtest = arguments.backtest.cast<BackTest&>().Service();
    }
    sorted.web_gui = SortWebGui(arguments.web_gui);
    sorted.debug = DebugText(arguments.debug);
    sorted.disable_print = arguments.disable_print;
    sorted.md_url = arguments.md_url;
    sorted.srandom = arguments.srandom;
    sorted.mock_date_time = arguments.mock_date_time;
    return sorted;
  } catch (const py::error_already_set& error) {
    throw std::runtime_error(error.what());
  } catch (const py::cast_error& error) {
    throw std::runtime_error(error.what());
  }
}

}  // namespace LxKit2

// LxApi.is_changing: whether an object the strategy holds, or one of its
// fields, changed in the latest round of the engine. Record objects are told
// apart by their class names and answer from the views that keep them
// current; DataFrames and their rows answer from their series.
#include <pybind11/gil_safe_call_once.h>
#include <pybind11/pybind11.h>

#include <cmath>
#include <cstdint>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/change_tests.h"
#include "api/py_dict_versions.h"
#include "api/py_fast_methods.h"
#include "api/python_api.h"
#include "api/registration.h"
#include "market/kline_serial.h"
#include "market/tick_serial.h"

namespace py = pybind11;

namespace LxKit2 {
namespace {

constexpr const char* kUnsupportedText = "当前数据结构暂不支持 ischanging 用法.";
constexpr double kPriceTolerance = 1e-6;

constexpr const char* kIsChangingDocstring = R"(判断对象在最近一次 wait_update 中是否发生了变化.

Args:
    obj: 行情 Quote, 账户 Account, 委托单 Order, 持仓 Position, 委托单/成交/持仓集合,
        K 线或 Tick 序列 (DataFrame), 或序列中的一行.
    key (str | list of str): [可选] 字段名或字段名列表; 给出时只判断这些字段是否变化.

Returns:
    bool: 有变化为 True.

Example::

    quote = api.get_quote("SHFE.rb2405")
    klines = api.get_kline_serial("SHFE.rb2405", 60)
    while api.wait_update():
        if api.is_changing(quote, "last_price"):
            print(quote.last_price)
        if api.is_changing(klines.iloc[-1], "datetime"):
            print("新 K 线", klines.close.iloc[-2])
)";

// What a series test is asked about.
struct KeySelection {
  const std::string_view* key = nullptr;  // one field
  const py::list* keys = nullptr;    // several fields, converted one at a time
};

// Attribute names made once: building them from C text at every call of a
// test that runs in every round is a good part of its cost.
struct AttributeNames {
  py::str class_attribute{"__class__"};
  py::str name{"__name__"};
  py::str key{"_key"};
};

const AttributeNames& Names() {
  PYBIND11_CONSTINIT static py::gil_safe_call_once_and_store<AttributeNames> names;
  return names.call_once_and_store_result([] { return AttributeNames{}; }).get_stored();
}

std::string ClassName(const py::handle& object) {
  return py::str(object.attr(Names().class_attribute).attr(Names().name)).cast<std::string>();
}

std::string TextAttr(const py::handle& object, const char* name) { return object.attr(name).cast<std::string>(); }

std::string KeyOf(const py::handle& object) { return object.attr(Names().key).cast<std::string>(); }

int32_t IntAttr(const py::handle& object, const char* name) { return object.attr(name).cast<int32_t>(); }

// Compares the field's previous-round and current-round values through the
// object's own snapshot getter.
bool IsFieldChanging(const py::handle& object, std::string_view key) {
  const py::object getter = object.attr(py::str("_get_" + std::string(key)));
  // Each snapshot is read once: a getter call goes through the bindings.
  const py::object before = getter(true);
  const py::object now = getter(false);
  if (PyFloat_CheckExact(before.ptr())) {
    const double now_value = now.cast<double>();
    const double before_value = before.cast<double>();
    if (std::isnan(now_value) && std::isnan(before_value)) return false;
    return !(std::fabs(before_value - now_value) < kPriceTolerance);
  }
  return before.not_equal(now);
}

// pandas' frame and series classes, looked up once: a test is called in every
// round of a strategy's loop, and the lookups would be most of its cost.
struct PandasClasses {
  py::object frame;
  py::object series;
};

const PandasClasses& Pandas() {
  PYBIND11_CONSTINIT static py::gil_safe_call_once_and_store<PandasClasses> classes;
  return classes
      .call_once_and_store_result([] {
        const py::module_ pandas = py::module_::import("pandas");
        return PandasClasses{pandas.attr("DataFrame"), pandas.attr("Series")};
      })
      .get_stored();
}

// isinstance against a class whose metaclass is exactly `type` answers true
// whenever the object's type derives from the class, before it looks at
// anything else: that answer is taken here from the type's method order,
// without the generic call's layers (a test runs in every round). Any other
// object (one that only claims the class through `__class__`, or a class with
// a metaclass of its own) is asked the generic way.
bool IsInstanceOf(const py::handle& object, const py::object& cls) {
  if (PyType_CheckExact(cls.ptr()) &&
      PyType_IsSubtype(Py_TYPE(object.ptr()), reinterpret_cast<PyTypeObject*>(cls.ptr()))) {
    return true;
  }
  return py::isinstance(object, cls);
}

bool IsDataFrame(const py::handle& object) { return IsInstanceOf(object, Pandas().frame); }

bool IsPandasSeries(const py::handle& object) { return IsInstanceOf(object, Pandas().series); }

bool AskKlineSerial(const KlineSerial& series, std::optional<int32_t> id, const KeySelection& selection) {
  const KlineSerial::BarTest test = series.TestBar(id);
  if (const bool* answer = std::get_if<bool>(&test)) return *answer;
  const int32_t row = std::get<int32_t>(test);
  if (selection.key != nullptr) return series.CompareLastBar(*selection.key, row);
  if (selection.keys != nullptr) {
    for (const py::handle element : *selection.keys) {
      if (series.CompareLastBar(element.cast<std::string>(), row)) return true;
    }
    return false;
  }
  return series.AnyFieldChanged(row);
}

// The series that answers for a key: the longest of its K-line series, or of
// its tick series for a duration of 0; null when there is none.
struct FoundSeries {
  bool kline = false;
  const KlineSerial* kline_series = nullptr;
  const TickSerial* tick_series = nullptr;
};

FoundSeries FindSeries(const LxPythonApi& api, const std::string& symbol, int64_t duration) {
  const int64_t duration_ns = duration * 1'000'000'000;
  if (duration_ns != 0) return {true, LongestKlineSerial(api, symbol, duration_ns), nullptr};
  return {false, nullptr, LongestTickSerial(api, symbol)};
}

bool AskFound(const FoundSeries& found, std::optional<int32_t> id, const KeySelection& selection) {
  if (found.kline) return found.kline_series != nullptr && AskKlineSerial(*found.kline_series, id, selection);
  return found.tick_series != nullptr && found.tick_series->IsChanging(id);
}

// The series test for a frame or a row: `id` is the row's id, absent for a frame.
bool AskSeries(const LxPythonApi& api, const std::string& symbol, int64_t duration, std::optional<int32_t> id,
               const KeySelection& selection) {
  return AskFound(FindSeries(api, symbol, duration), id, selection);
}

// The key a frame made by lxkit2._df carries, (symbol, duration): the values
// of its constant symbol and duration columns, put there so that a test
// need not go through two pandas lookups. Borrowed from the frame's
// dictionary `state`; null without an error when there is none.
PyObject* CarriedKey(PyObject* state) {
  // Interned once, as the attribute's name in the dictionary is: the lookup
  // then matches by identity instead of comparing texts.
  static PyObject* const name = PyUnicode_InternFromString("_series_key");
  if (name == nullptr) throw py::error_already_set();
  PyObject* key = PyDict_GetItemWithError(state, name);
  if (key == nullptr && PyErr_Occurred() != nullptr) throw py::error_already_set();
  return key;
}

// The series a carried key named at a frame test, with what it was found
// in: a strategy tests the same frames in every round, and reading and
// converting the key and finding the series in the API object's tables
// were most of the test. The frame's dictionary, unchanged since, still
// holds the same key; the key is held, so its address names it alone; a
// tuple of a text and an integer cannot change; and the tables are the same
// while their version is.
struct CarriedKeyLookup {
  DictState frame_state;  // a dictionary whose "_series_key" is `key`
  PyObject* key = nullptr;
  const LxPythonApi* api = nullptr;
  std::uint64_t tables_version = 0;
  FoundSeries found;
};

// A few frames are tested in a strategy's rounds; a slot per dictionary.
CarriedKeyLookup carried_key_lookups[8];

CarriedKeyLookup& CarriedKeySlot(PyObject* state) {
  return carried_key_lookups[(reinterpret_cast<std::uintptr_t>(state) >> 4) % std::size(carried_key_lookups)];
}

bool FrameTest(const LxPythonApi& api, const py::handle& frame, const KeySelection& selection) {
  PyObject* state = PyObject_GenericGetDict(frame.ptr(), nullptr);
  if (state == nullptr) PyErr_Clear();
  const py::object owned_state = py::reinterpret_steal<py::object>(state);
  CarriedKeyLookup* slot = state == nullptr ? nullptr : &CarriedKeySlot(state);
  PyObject* key = nullptr;
  if (slot != nullptr) key = slot->key != nullptr && slot->frame_state.Same(state) ? slot->key : CarriedKey(state);
  if (key != nullptr && PyTuple_Check(key) && PyTuple_GET_SIZE(key) == 2) {
    const std::uint64_t tables_version = SeriesTablesVersion();
    if (slot->key == key && slot->api == &api && slot->tables_version == tables_version) {
      slot->frame_state.Take(state);
      return AskFound(slot->found, std::nullopt, selection);
    }
    const py::handle symbol = PyTuple_GET_ITEM(key, 0);
    const py::handle duration = PyTuple_GET_ITEM(key, 1);
    const FoundSeries found = FindSeries(api, symbol.cast<std::string>(), duration.cast<int64_t>());
    // Only an exact text and integer convert the same way every time.
    if (PyTuple_CheckExact(key) && PyUnicode_CheckExact(symbol.ptr()) && PyLong_CheckExact(duration.ptr())) {
      Py_INCREF(key);
      Py_XSETREF(slot->key, key);
      slot->frame_state.Take(state);
      slot->api = &api;
      slot->tables_version = tables_version;
      slot->found = found;
    }
    return AskFound(found, std::nullopt, selection);
  }
  if (py::len(frame) == 0) return false;
  const int64_t duration = frame["duration"].attr("iloc")[py::int_(0)].cast<int64_t>();
  const std::string symbol = py::str(frame["symbol"].attr("iloc")[py::int_(0)]).cast<std::string>();
  return AskSeries(api, symbol, duration, std::nullopt, selection);
}

bool RowTest(const LxPythonApi& api, const py::handle& row, const KeySelection& selection) {
  const auto id = row["id"].cast<int32_t>();
  const int64_t duration = row["duration"].cast<int64_t>();
  const std::string symbol = py::str(row["symbol"]).cast<std::string>();
  return AskSeries(api, symbol, duration, id, selection);
}

// The account named by the object's _user_key; KeyError with `text` when none is.
LxBaseAccount& RequireAccount(const LxPythonApi& api, const py::handle& object, const char* text) {
  LxBaseAccount* account = FindAccountByKey(api, TextAttr(object, "_user_key"));
  if (account == nullptr) throw py::key_error(text);
  return *account;
}

bool OrderChanged(const LxBaseAccount& account, const py::handle& order) {
  const int32_t unit = UnitForChangeTest(account, IntAttr(order, "unit_id"));
  return account.FindChangedOrder(unit, TextAttr(order, "order_id")) != nullptr;
}

std::string UnitViewKey(const LxBaseAccount& account, const py::handle& map, const std::string& user_key) {
  return user_key + "|" + std::to_string(UnitForChangeTest(account, IntAttr(map, "_unit_id")));
}

bool IsChangingKey(const LxPythonApi& api, const py::object& object, std::string_view key) {
  const KeySelection selection{&key, nullptr};
  if (IsDataFrame(object)) return FrameTest(api, object, selection);
  if (IsPandasSeries(object)) return RowTest(api, object, selection);
  const std::string name = ClassName(object);
  if (name == "Quote") return QuoteViewChanged(api, KeyOf(object)) && IsFieldChanging(object, key);
  if (name == "Account") {
    const LxBaseAccount& account = RequireAccount(api, object, "账户对象异常: 账户信息缺失");
    return account.AccountViewChanged(KeyOf(object)) && IsFieldChanging(object, key);
  }
  if (name == "Order") {
    const LxBaseAccount& account = RequireAccount(api, object, "委托单对象异常, 委托单账户信息缺失.");
    return OrderChanged(account, object) && IsFieldChanging(object, key);
  }
  if (name == "Position") {
    const LxBaseAccount& account = RequireAccount(api, object, "持仓对象异常: 账户信息缺失");
    return account.PositionViewChanged(KeyOf(object)) && IsFieldChanging(object, key);
  }
  return false;
}

bool IsChangingObject(const LxPythonApi& api, const py::object& object) {
  const KeySelection selection;
  if (IsDataFrame(object)) return FrameTest(api, object, selection);
  if (IsPandasSeries(object)) return RowTest(api, object, selection);
  const std::string name = ClassName(object);
  if (name == "Quote") return QuoteViewChanged(api, KeyOf(object));
  if (name == "Account") {
    const LxBaseAccount& account = RequireAccount(api, object, "账户对象异常: 属性 user_key 缺失或错误");
    return account.AccountViewChanged(KeyOf(object));
  }
  if (name == "Order") {
    return OrderChanged(RequireAccount(api, object, "委托单对象异常, 属性 user_key 缺失或错误"), object);
  }
  if (name == "Orders") {
    if (TextAttr(object, "_user_key").empty()) return false;
    return RequireAccount(api, object, "委托单对象异常, 属性 user_key 缺失或错误").OrderViewChanged();
  }
  if (name == "Trades") {
    const std::string user_key = TextAttr(object, "_user_key");
    if (user_key.empty()) return false;
    const LxBaseAccount& account = RequireAccount(api, object, "成交对象异常, 属性 user_key 缺失或错误");
    return account.TradeViewChanged(UnitViewKey(account, object, user_key));
  }
  if (name == "Position") {
    const LxBaseAccount& account = RequireAccount(api, object, "持仓对象异常, 属性 user_key 缺失或错误");
    return account.PositionViewChanged(KeyOf(object));
  }
  if (name == "Positions") {
    const std::string user_key = TextAttr(object, "_user_key");
    if (user_key.empty()) return false;
    const LxBaseAccount& account = RequireAccount(api, object, "持仓对象异常, 属性 user_key 缺失或错误");
    return account.PositionViewChanged(UnitViewKey(account, object, user_key));
  }
  throw std::logic_error(kUnsupportedText);
}

bool IsChangingKeys(const LxPythonApi& api, const py::object& object, const py::list& keys) {
  const KeySelection selection{nullptr, &keys};
  if (IsDataFrame(object)) return FrameTest(api, object, selection);
  if (IsPandasSeries(object)) return RowTest(api, object, selection);
  for (const py::handle key : keys) {
    if (IsChangingKey(api, object, py::str(key).cast<std::string>())) return true;
  }
  return false;
}

// is_changing(obj) and is_changing(obj, "field"), the forms a strategy's loop
// uses; a list of fields and keyword arguments go through the binding.
std::optional<bool> IsChangingFastPath(LxPythonApi& api, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  if (kwnames != nullptr) return std::nullopt;
  if (nargs == 1) return IsChangingObject(api, py::reinterpret_borrow<py::object>(args[0]));
  if (nargs != 2 || !PyUnicode_CheckExact(args[1])) return std::nullopt;
  Py_ssize_t size = 0;
  const char* text = PyUnicode_AsUTF8AndSize(args[1], &size);
  if (text == nullptr) {
    PyErr_Clear();  // the binding reports a text it cannot convert
    return std::nullopt;
  }
  // The text stays the argument's own for the call.
  return IsChangingKey(api, py::reinterpret_borrow<py::object>(args[0]),
                       std::string_view(text, static_cast<std::size_t>(size)));
}

}  // namespace

void BindChangeTestMethods(py::class_<LxPythonApi, std::shared_ptr<LxPythonApi>>& api) {
  api.def("is_changing",
          [](const LxPythonApi& api, const py::object& object, const std::string& key) {
            return IsChangingKey(api, object, key);
          })
      .def("is_changing", &IsChangingObject)
      .def("is_changing", &IsChangingKeys, kIsChangingDocstring);
  PutInFront<IsChangingFastPath>(api, "is_changing");
}

}  // namespace LxKit2

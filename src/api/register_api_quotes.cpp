// LxApi methods for quotes, instrument information and the contract queries.
// The bindings turn Python objects into plain values and forward to the bodies.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "api/contract_queries.h"
#include "api/python_api.h"
#include "api/quotes.h"
#include "api/registration.h"

namespace py = pybind11;

namespace LxKit2 {
namespace {

// Message raised by SymbolList for an argument that is neither a list nor a text.
constexpr const char* kSymbolTypeText = "参数错误, symbol 仅支持 str 和 list 类型";

constexpr const char* kGetQuoteDocstring = R"(获取指定合约的盘口行情.

Args:
    symbol (str): 合约代码, 如 "SHFE.rb2405".

Returns:
    Quote: 实时更新的行情对象; 同一合约的多次调用返回同一份数据.

Raises:
    ValueError: 合约不存在.

Example::

    quote = api.get_quote("SHFE.rb2405")
    while api.wait_update():
        print(quote.datetime, quote.last_price)
)";

constexpr const char* kGetQuoteListDocstring = R"(获取多个合约的盘口行情.

Args:
    symbols (list of str): 合约代码列表.

Returns:
    list of Quote: 与 symbols 顺序一致的行情对象列表.

Example::

    quotes = api.get_quote_list(["SHFE.rb2405", "SHFE.cu2405"])
)";

constexpr const char* kQuerySymbolInfoDocstring = R"(查询合约信息.

Args:
    symbol (str | list of str): 合约代码或合约代码列表.

Returns:
    pandas.DataFrame: 每个合约一行, 顺序与 symbol 一致.

Example::

    print(api.query_symbol_info(["SHFE.rb2405", "DCE.m2405"]))
)";

constexpr const char* kQueryQuotesDocstring = R"(按条件查询合约代码.

Args:
    ins_class (str): [可选] 合约类型: "FUTURE", "CONT", "INDEX", "OPTION" 等.
    exchange_id (str): [可选] 交易所代码.
    product_id (str): [可选] 品种代码.
    expired (bool): [可选] 是否已下市.
    has_night (bool): [可选] 是否有夜盘.

Returns:
    list of str: 合约代码列表.

Example::

    print(api.query_quotes(ins_class="FUTURE", exchange_id="SHFE", product_id="rb"))
)";

constexpr const char* kQueryContQuotesDocstring = R"(查询主连合约对应的标的合约.

Args:
    exchange_id (str): [可选] 交易所代码.
    product_id (str): [可选] 品种代码.
    has_night (bool): [可选] 是否有夜盘.

Returns:
    list of str: 标的合约代码列表.

Example::

    print(api.query_cont_quotes(exchange_id="SHFE"))
)";

constexpr const char* kQueryOptionsDocstring = R"(查询期权合约代码.

Args:
    underlying_symbol (str): [可选] 标的合约代码.
    option_class (str): [可选] "CALL" 或 "PUT".
    exercise_year (int): [可选] 最后行权年份.
    exercise_month (int): [可选] 最后行权月份.
    strike_price (float): [可选] 行权价.
    expired (bool): [可选] 是否已下市.
    has_A (bool): [可选] 是否为调整后的合约 (代码含 "A").

Returns:
    list of str: 期权合约代码列表.

Example::

    print(api.query_options("SHFE.cu2405", option_class="CALL"))
)";

constexpr const char* kQueryAllLevelOptionsDocstring = R"(按标的价格将期权分为实值, 平值, 虚值三档.

Args:
    underlying_symbol (str): 标的合约代码.
    underlying_price (float): 标的价格.
    option_class (str): "CALL" 或 "PUT".
    exercise_year (int): [可选] 最后行权年份.
    exercise_month (int): [可选] 最后行权月份.
    has_A (bool): [可选] 是否为调整后的合约.

Returns:
    list: [实值期权列表, 平值期权列表, 虚值期权列表], 各按行权价升序.

Example::

    in_money, at_money, out_money = api.query_all_level_options("SHFE.cu2405", 72000, "CALL")
)";

constexpr const char* kQueryAllLevelFinanceOptionsDocstring = R"(按标的价格将金融期权分为实值, 平值, 虚值三档.

Args:
    underlying_symbol (str): 标的代码: "SSE.000300", "SSE.510050", "SSE.510300" 或 "SZSE.159919".
    underlying_price (float): 标的价格.
    option_class (str): "CALL" 或 "PUT".
    nearbys (int | list of int): 到期月序号, 0 为最近月; 可传入列表.
    has_A (bool): [可选] 是否为调整后的合约.

Returns:
    list: [实值期权列表, 平值期权列表, 虚值期权列表], 各按行权价升序.

Example::

    in_money, at_money, out_money = api.query_all_level_finance_options("SSE.510050", 2.45, "CALL", [0, 1])
)";

// Python's None as nullopt, anything else by its truth value.
std::optional<bool> TruthOrNone(const py::object& value) {
  // None is passed on as an absent value, distinct from False.
  if (value.is_none()) return std::nullopt;
  // py::bool_ takes Python's truth value, so 0, "" and [] give false and a text such as "no" gives
  // true.
  return py::bool_(value).cast<bool>();
}

// Only a list or a text is accepted; a tuple, for instance, ends at the throw below.
std::vector<std::string> SymbolList(const py::object& symbol) {
  if (py::isinstance<py::list>(symbol)) {
    std::vector<std::string> symbols;
    // Each element goes through str(), so an int element 2405 becomes the text "2405" instead of
    // raising.
    for (const py::handle element : symbol) symbols.push_back(py::str(element).cast<std::string>());
    return symbols;
  }
  // isinstance also accepts subclasses of str here.
  if (py::isinstance<py::str>(symbol)) return {symbol.cast<std::string>()};
  // pybind11 has no specific mapping for std::logic_error, so Python sees this as RuntimeError
  // through its std::exception translation.
  throw std::logic_error(kSymbolTypeText);
}

// None gives an absent list. A list is converted element by element and raises if an element is
// not an int. Any other value is taken as a single int, so 1 gives {1}, while a tuple fails that
// cast.
std::optional<std::vector<int32_t>> NearbysOf(const py::object& nearbys) {
  if (nearbys.is_none()) return std::nullopt;
  if (py::isinstance<py::list>(nearbys)) return nearbys.cast<std::vector<int32_t>>();
  return std::vector<int32_t>{nearbys.cast<int32_t>()};
}

// Each level is moved into its own Python list and appended in the order OptionLevels yields them,
// which the docstrings give as in the money, at the money, out of the money.
py::list LevelLists(OptionLevels levels) {
  py::list lists;
  // py::cast of a level relies on the STL casters from pybind11/stl.h.
  for (auto& level : levels) lists.append(py::cast(std::move(level)));
  return lists;
}

}  // namespace

void BindQuoteMethods(py::class_<LxPythonApi, std::shared_ptr<LxPythonApi>>& api) {
  api.def(
         "get_quote", [](LxPythonApi& self, const std::string& symbol) { return GetQuote(self, symbol); },
         py::arg("symbol"), kGetQuoteDocstring)
      .def(
          "get_quote_list",
          [](LxPythonApi& self, const std::vector<std::string>& symbols) { return GetQuoteList(self, symbols); },
          py::arg("symbols"), kGetQuoteListDocstring)
      .def(
          "query_symbol_info",
          [](LxPythonApi& self, const py::object& symbol) {
            const std::string json = SerializeSymbolInfo(self, SymbolList(symbol));
            // pandas reads a literal JSON text only through a file-like object
            // from 2.1 on (a bare text is deprecated); the parse is the same.
            auto text = py::module_::import("io").attr("StringIO")(json);
            // The import runs at every call; after the first, Python returns the module already in
            // sys.modules.
            return py::module_::import("pandas").attr("read_json")(text);
          },
          py::arg("symbol"), kQuerySymbolInfoDocstring)
      .def(
          "query_quotes",
          [](LxPythonApi& self, const std::string& ins_class, const std::string& exchange_id,
             const std::string& product_id, const py::object& expired, const py::object& has_night) {
            // The empty-text defaults are passed on as they are, so how an empty filter is treated
            // is up to QueryQuotes.
            return QueryQuotes(self, ins_class, exchange_id, product_id, TruthOrNone(expired), TruthOrNone(has_night));
          },
          py::arg("ins_class") = "", py::arg("exchange_id") = "", py::arg("product_id") = "",
          py::arg("expired") = py::none(), py::arg("has_night") = py::none(), kQueryQuotesDocstring)
      .def(
          "query_cont_quotes",
          [](LxPythonApi& self, const std::string& exchange_id, const std::string& product_id,
             const py::object& has_night) {
            return QueryContQuotes(self, exchange_id, product_id, TruthOrNone(has_night));
          },
          py::arg("exchange_id") = "", py::arg("product_id") = "", py::arg("has_night") = py::none(),
          kQueryContQuotesDocstring)
      .def(
          "query_options",
          [](LxPythonApi& self, const std::string& underlying_symbol, const std::string& option_class,
             int32_t exercise_year, int32_t exercise_month, double strike_price, const py::object& expired,
             const py::object& has_a) {
            // The zero defaults for year, month and strike price are passed on unchanged, as is
            // has_A under the C++ name has_a.
            return QueryOptions(self, underlying_symbol, option_class, exercise_year, exercise_month, strike_price,
                                TruthOrNone(expired), TruthOrNone(has_a));
          },
          py::arg("underlying_symbol") = "", py::arg("option_class") = "", py::arg("exercise_year") = 0,
          py::arg("exercise_month") = 0, py::arg("strike_price") = 0.0, py::arg("expired") = py::none(),
          py::arg("has_A") = py::none(), kQueryOptionsDocstring)
      .def(
          "query_all_level_options",
          [](LxPythonApi& self, const std::string& underlying_symbol, double underlying_price,
             const std::string& option_class, int32_t exercise_year, int32_t exercise_month, const py::object& has_a) {
            return LevelLists(QueryAllLevelOptions(self, underlying_symbol, underlying_price, option_class,
                                                   exercise_year, exercise_month, TruthOrNone(has_a)));
          },
          py::arg("underlying_symbol"), py::arg("underlying_price"), py::arg("option_class"),
          py::arg("exercise_year") = 0, py::arg("exercise_month") = 0, py::arg("has_A") = py::none(),
          kQueryAllLevelOptionsDocstring)
      .def(
          "query_all_level_finance_options",
          [](LxPythonApi& self, const std::string& underlying_symbol, double underlying_price,
             const std::string& option_class, const py::object& nearbys, const py::object& has_a) {
            // nearbys is captured by reference, so the callable is valid only during this call.
            // Conversion, and any error from a wrong element type, happen only when
            // QueryAllLevelFinanceOptions asks for the list.
            return LevelLists(QueryAllLevelFinanceOptions(
                self, underlying_symbol, underlying_price, option_class, [&nearbys] { return NearbysOf(nearbys); },
                TruthOrNone(has_a)));
          },
          py::arg("underlying_symbol"), py::arg("underlying_price"), py::arg("option_class"),
          py::arg("nearbys") = py::none(), py::arg("has_A") = py::none(), kQueryAllLevelFinanceOptionsDocstring);
}

}  // namespace LxKit2

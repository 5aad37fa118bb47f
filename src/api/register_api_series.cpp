// LxApi methods for K-line and tick series. The bodies live in
// series_requests.cpp; the frames are made by py_series_columns.cpp.
#include <pybind11/pybind11.h>

#include <string>
#include <vector>

#include "api/py_series_columns.h"
#include "api/python_api.h"
#include "api/registration.h"
#include "api/series_requests.h"

namespace py = pybind11;

namespace LxKit2 {
namespace {

constexpr const char* kGetTickSerialDocstring = R"(获取 Tick 序列.

Args:
    symbol (str): 合约代码, 如 "SHFE.rb2405".
    data_length (int): [可选] 序列长度, 默认为 200.

Returns:
    pandas.DataFrame: 最近 data_length 个 Tick, 每次 wait_update 后自动更新, 无需重新获取.
    列: datetime (纳秒时间戳), symbol, duration (0), id, last_price, average, highest, lowest,
    ask_price1 ~ 5, ask_volume1 ~ 5, bid_price1 ~ 5, bid_volume1 ~ 5, volume, amount, open_interest.

Example::

    ticks = api.get_tick_serial("SHFE.rb2405")
    while api.wait_update():
        print(ticks.last_price.iloc[-1])
)";

constexpr const char* kGetKlineSerialDocstring = R"(获取 K 线序列.

Args:
    symbol (str): 合约代码, 如 "SHFE.rb2405"; 也可传入只含一个合约代码的列表.
    duration_seconds (int): [可选] K 线周期, 单位为秒, 默认为 60; 1 至 86400 之间的任意值, 或 86400 的整数倍.
    data_length (int): [可选] 序列长度, 默认为 200.

Returns:
    pandas.DataFrame: 最近 data_length 根 K 线, 每次 wait_update 后自动更新, 无需重新获取.
    列: datetime (K 线起点的纳秒时间戳), symbol, duration (周期秒数), id, open, high, low, close,
    volume, open_oi, close_oi.

Example::

    klines = api.get_kline_serial("SHFE.rb2405", 60)
    while api.wait_update():
        if api.is_changing(klines.iloc[-1], "datetime"):
            print(klines.close.iloc[-20:].mean())
)";

// A str gives itself, a list its elements as texts (the binding's cast error
// for one that is none); anything else gives no symbol at all.
std::vector<std::string> SymbolList(const py::object& symbol) {
  if (py::isinstance<py::str>(symbol)) return {symbol.cast<std::string>()};
  std::vector<std::string> symbols;
  if (py::isinstance<py::list>(symbol)) {
    // Elements are cast one by one, so a non-str element raises partway and the empty result is
    // never used.
    for (const py::handle element : symbol) symbols.push_back(element.cast<std::string>());
  }
  // Anything that is neither str nor list, such as a tuple, gives an empty vector, which
  // EnsureKlineSerial refuses with the symbol count text; an empty list is refused the same way.
  return symbols;
}

py::object GetTickSerial(LxPythonApi& api, const std::string& symbol, int32_t data_length) {
  // SeriesDataFrame builds the frame from the series EnsureTickSerial returns, so a repeated call
  // with the same symbol and length reaches the same cached series.
  return SeriesDataFrame(EnsureTickSerial(api, symbol, data_length));
}

py::object GetKlineSerial(LxPythonApi& api, const py::object& symbol, int32_t duration_seconds, int32_t data_length) {
  // Checked before SymbolList, so a bad duration or length is reported ahead of a bad symbol list
  // or a failing element cast.
  CheckKlineSerialArguments(duration_seconds, data_length);
  return SeriesDataFrame(EnsureKlineSerial(api, SymbolList(symbol), duration_seconds, data_length));
}

}  // namespace

void BindSeriesMethods(py::class_<LxPythonApi, std::shared_ptr<LxPythonApi>>& api) {
  // get_kline_serial's symbol default is a py::str because its parameter is a py::object; the
  // empty default reaches EnsureInstrument unchanged.
  api.def("get_tick_serial", &GetTickSerial, py::arg("symbol") = "", py::arg("data_length") = 200,
          kGetTickSerialDocstring)
      .def("get_kline_serial", &GetKlineSerial, py::arg("symbol") = py::str(""), py::arg("duration_seconds") = 60,
           py::arg("data_length") = 200, kGetKlineSerialDocstring);
}

}  // namespace LxKit2

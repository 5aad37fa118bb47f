/*
 * Builds the Python Quote class over instrument nodes. Each plain data member gets two entries: a
 * getset property that reads the latest record through the fast descriptor path, and a
 * `_get_<name>` method that reads the current- or previous-round snapshot. Both return the
 * member's fallback when that version is absent. The five book levels per side expand into
 * numbered members, computed members use ordinary pybind11 properties and methods, and datetime
 * uses the cached text reader.
 */
#include <pybind11/pybind11.h>

#include <array>
#include <string>

#include "api/registration.h"
#include "market/py_quote_getset.h"
#include "market/quote_object.h"

namespace py = pybind11;

namespace LxKit2 {
namespace {

using gxlib::md::Instrument;
using QuoteClass = py::class_<QuoteNode, QuoteNodePtr>;

// One data member: the property reads the latest record, its `_get_` twin the
// chosen round snapshot; both give `fallback` when that version is absent.
template <class Value, class Read>
void DefineDataMember(QuoteClass& quote, const std::string& name, const char* docstring, Value fallback, Read read) {
  // The property and the method share one read and one fallback, so they can differ only by which
  // record version they look at.
  AddLatestFieldProperty(quote, name, docstring, fallback, read);
  // The lambda captures copies of fallback and read; the cast gives the method the same Python
  // type as the property, so an int32_t delivery year stays an int.
  quote.def(("_get_" + name).c_str(), [fallback, read](const QuoteNode& node, bool previous) -> Value {
    const QuoteRecordPtr record = RoundQuoteRecord(node, previous);
    return record ? static_cast<Value>(read(*record)) : fallback;
  });
}

// One docstring per level; the array size fixes the five levels each side gets.
constexpr std::array<const char*, 5> kAskPriceDocs{"卖一价.", "卖二价.", "卖三价.", "卖四价.", "卖五价."};
constexpr std::array<const char*, 5> kAskVolumeDocs{"卖一量.", "卖二量.", "卖三量.", "卖四量.", "卖五量."};
constexpr std::array<const char*, 5> kBidPriceDocs{"买一价.", "买二价.", "买三价.", "买四价.", "买五价."};
constexpr std::array<const char*, 5> kBidVolumeDocs{"买一量.", "买二量.", "买三量.", "买四量.", "买五量."};

// Levels is a member pointer to one book side's array; level 0 becomes prefix + "1", giving
// ask_price1 through ask_price5, and a level past the record's depth reads NaN.
template <auto Levels>
void DefineBookPrices(QuoteClass& quote, const std::string& prefix, const std::array<const char*, 5>& docs) {
  for (std::size_t level = 0; level < docs.size(); ++level) {
    DefineDataMember(quote, prefix + std::to_string(level + 1), docs[level], kQuoteNoValue,
                     [level](const Instrument& r) { return BookPrice(r.*Levels, level); });
  }
}

template <auto Levels>
void DefineBookVolumes(QuoteClass& quote, const std::string& prefix, const std::array<const char*, 5>& docs) {
  for (std::size_t level = 0; level < docs.size(); ++level) {
    // Volumes fall back to 0 both when the record is absent and when the level is past the depth.
    DefineDataMember(quote, prefix + std::to_string(level + 1), docs[level], int64_t{0},
                     [level](const Instrument& r) { return BookVolume(r.*Levels, level); });
  }
}

void DefineDataMembers(QuoteClass& quote) {
  constexpr double nan = kQuoteNoValue;
  const std::string empty;
  // Shared by symbol and instrument_id, so both names read the same field.
  const auto symbol = [](const Instrument& r) { return r.symbol; };
  DefineDataMember(quote, "exchange_id", "交易所代码", empty, [](const Instrument& r) { return r.ExchangeID(); });
  DefineDataMember(quote, "symbol", "合约代码.", empty, symbol);
  DefineDataMember(quote, "last_price", "最新价.", nan, [](const Instrument& r) { return r.last_price; });
  DefineBookPrices<&Instrument::ask_price>(quote, "ask_price", kAskPriceDocs);
  DefineBookVolumes<&Instrument::ask_volume>(quote, "ask_volume", kAskVolumeDocs);
  DefineBookPrices<&Instrument::bid_price>(quote, "bid_price", kBidPriceDocs);
  DefineBookVolumes<&Instrument::bid_volume>(quote, "bid_volume", kBidVolumeDocs);
  DefineDataMember(quote, "highest", "当日最高价.", nan, [](const Instrument& r) { return r.highest; });
  DefineDataMember(quote, "lowest", "当日最低价.", nan, [](const Instrument& r) { return r.lowest; });
  DefineDataMember(quote, "open", "当日开盘价.", nan, [](const Instrument& r) { return r.open; });
  DefineDataMember(quote, "close", "当日收盘价.", nan, [](const Instrument& r) { return r.close; });
  DefineDataMember(quote, "average", "当日均价.", nan, [](const Instrument& r) { return r.average; });
  DefineDataMember(quote, "volume", "成交量.", int64_t{0}, [](const Instrument& r) { return r.volume; });
  DefineDataMember(quote, "amount", "成交额.", nan, [](const Instrument& r) { return r.amount; });
  DefineDataMember(quote, "open_interest", "持仓量.", int64_t{0}, [](const Instrument& r) { return r.open_interest; });
  DefineDataMember(quote, "settlement", "结算价.", nan, [](const Instrument& r) { return r.settlement; });
  DefineDataMember(quote, "upper_limit", "涨停价.", nan, [](const Instrument& r) { return r.upper_limit; });
  DefineDataMember(quote, "lower_limit", "跌停价.", nan, [](const Instrument& r) { return r.lower_limit; });
  DefineDataMember(quote, "pre_open_interest", "昨持仓量.", int64_t{0},
                   [](const Instrument& r) { return r.pre_open_interest; });
  DefineDataMember(quote, "pre_settlement", "昨结算价.", nan, [](const Instrument& r) { return r.pre_settlement; });
  DefineDataMember(quote, "pre_close", "昨收盘价.", nan, [](const Instrument& r) { return r.pre_close; });
  DefineDataMember(quote, "price_tick", "合约价格变动单位.", nan, [](const Instrument& r) { return r.PriceTick(); });
  // Fallbacks follow the value type: NaN for prices, 0 for counts and decimals, and 0.0 rather
  // than NaN for the multiplier.
  DefineDataMember(quote, "price_decs", "合约价格小数位数.", int32_t{0}, [](const Instrument& r) { return r.PriceDecs(); });
  DefineDataMember(quote, "volume_multiple", "合约乘数.", 0.0, [](const Instrument& r) { return r.VolumeMultiple(); });
  DefineDataMember(quote, "strike_price", "行权价.", nan, [](const Instrument& r) { return r.strike_price; });
  DefineDataMember(quote, "instrument_id", "合约代码.", empty, symbol);
  DefineDataMember(quote, "instrument_name", "合约中文名.", empty, [](const Instrument& r) { return r.instrument_name; });
  // expired reads False when the chosen record is absent.
  DefineDataMember(quote, "expired", "合约是否已下市.", false, [](const Instrument& r) { return r.expired; });
  DefineDataMember(quote, "delivery_year", "期货交割日年份，只对期货品种有效.", int32_t{0},
                   [](const Instrument& r) { return r.Contract().delivery_year; });
  DefineDataMember(quote, "delivery_month", "期货交割日月份，只对期货品种有效.", int32_t{0},
                   [](const Instrument& r) { return r.Contract().delivery_month; });
  DefineDataMember(quote, "product_id", "品种代码.", empty, [](const Instrument& r) { return r.ProductID(); });
  DefineDataMember(quote, "margin", "预估单手保证金.", nan, [](const Instrument& r) { return r.Contract().margin; });
  DefineDataMember(quote, "commission", "预估单手手续费.", nan,
                   [](const Instrument& r) { return r.Contract().commission; });
}

// Each (start, end) pair becomes a two-element list.
py::list PeriodList(const std::vector<std::pair<std::string, std::string>>& periods) {
  py::list list;
  for (const auto& [start, end] : periods) {
    py::list period;
    period.append(py::str(start));
    period.append(py::str(end));
    list.append(std::move(period));
  }
  return list;
}

py::dict TradingTimeDict(const QuoteNode& node) {
  py::dict table;
  const auto periods = QuoteTradingTime(node);
  // An absent snapshot or a malformed period gives an empty dict; otherwise both keys are present,
  // even when a side has no periods.
  if (!periods) return table;
  table["day"] = PeriodList(periods->day);
  table["night"] = PeriodList(periods->night);
  return table;
}

void DefineComputedMembers(QuoteClass& quote) {
  // expire_rest_days reads the system clock at every access. underlying_symbol is the latest
  // record's stored text, while _get_underlying_symbol is the symbol of the linked underlying node
  // at the chosen round, so the two can differ.
  quote.def_property_readonly("expire_rest_days", &ExpireRestDaysNow, "获取当前时间到下市时间之间的天数")
      .def_property_readonly(
          "_key",
          [](const QuoteNode& node) {
            // The latest record's symbol; empty text when the node has none.
            const QuoteRecordPtr record = node.latest;
            return record ? record->symbol : std::string();
          },
          "行情对象在 LxKit2 内部的唯一索引")
      .def_property_readonly("underlying_symbol", &QuoteUnderlyingSymbol, "主力合约.")
      .def_property_readonly("expire_datetime", &QuoteExpireDatetime, "最后交易时间.")
      .def_property_readonly("trading_time", &TradingTimeDict)
      .def_property_readonly("ins_class", &QuoteInsClass)
      .def_property_readonly("last_exercise_datetime", &QuoteLastExerciseDatetime)
      .def_property_readonly("option_class", &QuoteOptionClass)
      .def_property_readonly("exercise_type", &QuoteExerciseType)
      .def("_get_underlying_symbol", &QuoteLinkedUnderlyingSymbol)
      .def("_get_datetime", &QuoteRoundDatetimeText)
      .def("__repr__", &QuoteRepr);
}

}  // namespace

void RegisterQuote(py::module_& module) {
  // Held through QuoteNodePtr, so each Python Quote keeps its node alive.
  QuoteClass quote(module, "Quote");
  DefineDataMembers(quote);
  DefineComputedMembers(quote);
  // Reads the latest record's time as text, formatted again only when the instant changes.
  AddLatestDatetimeProperty(quote, "datetime", "行情从交易所发出的时间 (北京时间).");
}

}  // namespace LxKit2

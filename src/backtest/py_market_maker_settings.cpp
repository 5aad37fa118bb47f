/*
 * Moves market-maker settings between a Python dict and the strategy's members.
 * ApplyMarketMakerSettings goes through a fixed list of keywords and converts each present one to
 * its member's type with the binding library's cast, except time_range, whose pairs are added into
 * the strategy's map of clock time to start flag. MarketMakerSettings builds the reverse dict from
 * the same members, the map becoming a dict keyed by Python ints.
 */
#include "backtest/py_market_maker_settings.h"

#include <cstdint>
#include <stdexcept>

namespace py = pybind11;

namespace LxKit2 {
namespace {

// T is deduced from the member, so the value is converted to exactly that member's type; an absent
// key leaves the member untouched, and a failing cast throws before the assignment, so the member
// keeps its old value.
template <class T>
void Write(const py::dict& settings, const char* key, T& member) {
  if (settings.contains(key)) member = py::cast<T>(settings[key]);
}

}  // namespace

void AddQuotingPeriods(std::map<int32_t, bool>& periods, const py::handle& value) {
  // Only a list or a list subclass passes; a tuple of pairs fails here with the format text.
  if (!py::isinstance<py::list>(value)) throw std::invalid_argument(kTimeRangeFormatText);
  for (const py::handle element : py::reinterpret_borrow<py::list>(value)) {
    // Any sequence becomes a tuple; anything else fails with Python's own error.
    const py::tuple pair = py::isinstance<py::tuple>(element) ? py::reinterpret_borrow<py::tuple>(element)
                                                               : py::tuple(py::reinterpret_borrow<py::object>(element));
    if (pair.size() != 2) throw std::invalid_argument(kTimeRangeFormatText);
    // Each text becomes the int32_t key of the map; whatever ReadClockTimeText throws passes out,
    // leaving earlier pairs entered.
    const int32_t start = ReadClockTimeText(py::cast<std::string>(pair[0]));
    const int32_t end = ReadClockTimeText(py::cast<std::string>(pair[1]));
    // Worked example: [("09:00","10:00"), ("10:00","11:00")] sets the 09:00 key true and the 10:00
    // key false, then the second pair sets 10:00 true again and 11:00 false; a later start
    // overwrites an earlier end at the same time, and a pair whose start equals its end leaves
    // that key false.
    periods[start] = true;
    periods[end] = false;
  }
}

void ApplyMarketMakerSettings(gxlib::extension::MarketMakerStrategy& strategy, const py::dict& settings) {
  Write(settings, "quote_spread", strategy.quote_spread);
  Write(settings, "quote_volume", strategy.quote_volume);
  Write(settings, "quote_spread_2", strategy.quote_spread_2);
  Write(settings, "quote_volume_2", strategy.quote_volume_2);
  Write(settings, "min_position_volume", strategy.min_position_volume);
  Write(settings, "bid_min_volume", strategy.bid_min_volume);
  Write(settings, "ask_min_volume", strategy.ask_min_volume);
  Write(settings, "use_quote_command", strategy.use_quote_command);
  Write(settings, "spread_limit", strategy.spread_limit);
  Write(settings, "price_limit", strategy.price_limit);
  // The pairs are added to the existing map, not in place of it, so periods from earlier calls
  // stay and only keys at repeated times change.
  if (settings.contains("time_range")) AddQuotingPeriods(strategy.time_range, settings["time_range"]);
  Write(settings, "net_position_limit", strategy.net_position_limit);
  Write(settings, "close_profit_limit", strategy.close_profit_limit);
  Write(settings, "move_speed_limit", strategy.move_speed_limit);
  Write(settings, "pause_seconds_when_trade", strategy.pause_seconds_when_trade);
  Write(settings, "run_hedge", strategy.run_hedge);
  Write(settings, "hedge_instrument_id", strategy.hedge_instrument_id);
  Write(settings, "hedge_order_max_price_adjust", strategy.hedge_order_max_price_adjust);
}

py::dict MarketMakerSettings(const gxlib::extension::MarketMakerStrategy& strategy) {
  py::dict settings;
  settings["quote_spread"] = strategy.quote_spread;
  settings["quote_volume"] = strategy.quote_volume;
  settings["quote_spread_2"] = strategy.quote_spread_2;
  settings["quote_volume_2"] = strategy.quote_volume_2;
  settings["min_position_volume"] = strategy.min_position_volume;
  settings["bid_min_volume"] = strategy.bid_min_volume;
  settings["ask_min_volume"] = strategy.ask_min_volume;
  settings["use_quote_command"] = strategy.use_quote_command;
  settings["spread_limit"] = strategy.spread_limit;
  settings["price_limit"] = strategy.price_limit;
  py::dict periods;
  // Keys are wrapped as Python ints and each maps to its start flag; entries come in the map's
  // ascending time order.
  for (const auto& [time, start] : strategy.time_range) periods[py::int_(time)] = start;
  settings["time_range"] = periods;
  settings["net_position_limit"] = strategy.net_position_limit;
  settings["close_profit_limit"] = strategy.close_profit_limit;
  settings["move_speed_limit"] = strategy.move_speed_limit;
  settings["pause_seconds_when_trade"] = strategy.pause_seconds_when_trade;
  settings["run_hedge"] = strategy.run_hedge;
  settings["hedge_instrument_id"] = strategy.hedge_instrument_id;
  settings["hedge_order_max_price_adjust"] = strategy.hedge_order_max_price_adjust;
  return settings;
}

}  // namespace LxKit2

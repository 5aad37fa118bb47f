#pragma once
// The keyword settings of LxMarketMaker: each keyword converted and written
// into the engine strategy's member in a fixed order, and the quoting
// periods read from pairs of clock-time texts.
#include <pybind11/pybind11.h>

#include <cstdint>
#include <map>
#include <string>

#include "backtest/market_maker.h"
#include "gxlib/market_maker_strategy.h"

namespace LxKit2 {

// Writes the keywords present in `settings`, in the fixed order of the
// keywords, each at once; unknown keywords are ignored. A failing conversion
// (the binding library's cast error, or std::invalid_argument
// kTimeRangeFormatText for a malformed time_range) ends the call with the
// keywords before it written.
void ApplyMarketMakerSettings(gxlib::extension::MarketMakerStrategy& strategy, const pybind11::dict& settings);

// Every setting of the strategy by its keyword (time_range as a dict of
// clock time to bool): what the strategy will work with at its next step.
pybind11::dict MarketMakerSettings(const gxlib::extension::MarketMakerStrategy& strategy);

// Adds the pairs of `value` to `periods`: a start maps to true, then its end
// to false. `value` must be a list of two-item sequences of texts; the pairs
// before a malformed one stay entered.
void AddQuotingPeriods(std::map<int32_t, bool>& periods, const pybind11::handle& value);

}  // namespace LxKit2

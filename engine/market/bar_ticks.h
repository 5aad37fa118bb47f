#pragma once
// Ticks made from recorded bars, for an instrument whose directory holds
// bars and no ticks: four per bar, at its start and at a quarter, half and
// three quarters of its length, carrying its open, high, low and close in
// that order. The bar's volume is traded on its first tick (the running
// volume starts again each trading date), every tick shows the bar's closing
// open interest, and the book is one level at the tick's price on both
// sides with the bar's volume (at least 1), so orders fill at the bar's
// prices. Bars of any length that the recorded length divides are the
// recorded bars again.
#include <cstdint>
#include <optional>
#include <vector>

#include "file_source.h"

namespace gxlib::market {

std::vector<MarketTick> TicksOfBars(const std::vector<KlineBar>& bars, std::int64_t seconds,
                                    const md::Instrument& record);

// The shortest bar length under a day recorded in kline/<SYMBOL>/, in
// seconds; nothing when there is none.
std::optional<std::int64_t> ShortestRecordedBars(const std::filesystem::path& symbol_directory);

}  // namespace gxlib::market

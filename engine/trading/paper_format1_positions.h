#pragma once
// The futures positions of a paper-account file of the first format, looked
// over before the file is brought to the second one. The conversion turns
// each side's today and older lots into one lot at their average prices, so
// it needs counts a position can hold and amounts that give a price: a file
// whose positions could not have been written by a counter is refused before
// anything of it changes.
#include <optional>
#include <string>

#include "sqlite_database.h"

namespace gxlib::paper {

// The prices a position of the first format may come to, per unit of the
// contract: each side's amount over its lots (the amounts are prices times
// lots, as the counter books them), and the last price. A price on an
// exchange is a whole number of its tick, the smallest tick of any contract
// being 0.0001, and no contract is priced anywhere near a billion: below a
// tenth of that tick (room for an average's rounding) or above 1e9 is no
// price a counter wrote. Bounded so, every figure the account works out
// from them (lots up to 2^31-1, any contract multiple below 1e280) is finite.
inline constexpr double kLowestUnitPrice = 1e-5;
inline constexpr double kHighestUnitPrice = 1e9;

// A figure as the refusals write it: 15 significant digits, as SQLite quotes
// what it stores; "NaN", "Inf" or "-Inf" for what is not finite.
std::string Format1NumberText(double value);

// What is wrong with the first impossible position of the file (its account,
// unit, symbol, field and value), or nothing when every position can be
// converted. Reads only.
std::optional<std::string> FindImpossibleFormat1Position(sqlite::Database& db);

}  // namespace gxlib::paper

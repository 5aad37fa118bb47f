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

// What is wrong with the first impossible position of the file (its account,
// unit, symbol, field and value), or nothing when every position can be
// converted. Reads only.
std::optional<std::string> FindImpossibleFormat1Position(sqlite::Database& db);

}  // namespace gxlib::paper

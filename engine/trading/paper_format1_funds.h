#pragma once
// The funds of the futures accounts of a paper-account file of the first
// format, looked over with its positions before the file is brought to the
// second one: every figure a login would show of an account and of each of
// its trading units (balance, available, margin, profits, what live orders
// hold frozen) must be a finite number, or the file is refused before
// anything of it changes.
#include <optional>
#include <string>

#include "sqlite_database.h"

namespace gxlib::paper {

// What is wrong with the first account or unit whose figures are not all
// finite (its account, unit, figure and value), or nothing. Reads only.
std::optional<std::string> FindImpossibleFormat1Funds(sqlite::Database& db);

}  // namespace gxlib::paper

#pragma once
// The API object's side of is_changing: which view or series answers for an
// object, found by the keys the Python objects carry.
#include <cstdint>
#include <memory>
#include <string>

#include "api/python_api.h"

namespace LxKit2 {

// Whether the quote view of `symbol` saw a change in the latest round; false
// for a symbol without a view (a quote that get_quote did not hand out).
bool QuoteViewChanged(const LxPythonApi& api, const std::string& symbol);

// The account whose key is `user_key`; null when there is none.
LxBaseAccount* FindAccountByKey(const LxPythonApi& api, const std::string& user_key);

// The unit a record's change test looks at: the record's own unit when the
// account has a default unit, else 0.
int32_t UnitForChangeTest(const LxBaseAccount& account, int32_t record_unit);

// The series with the largest data_length among those of the key; null when
// none was requested.
const TickSerial* LongestTickSerial(const LxPythonApi& api, const std::string& symbol);
const KlineSerial* LongestKlineSerial(const LxPythonApi& api, const std::string& symbol, int64_t duration_ns);

// A number that moves on whenever an API object's tables of series change
// or an API object goes away: a series found by key for a change test stays
// the one the tables give while the number is the same, so a test made in
// every round can keep what it found.
std::uint64_t SeriesTablesVersion();
void SeriesTablesChanged();

}  // namespace LxKit2

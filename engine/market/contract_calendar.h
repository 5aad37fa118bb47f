#pragma once
// Date rules of futures and option contracts: when a delivery month expires,
// which months trade at a date, which one is the main contract, and how a
// delivery month is written in a contract code. Dates are local day numbers
// (days since 1970-01-01, see trading_calendar.h).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "product_catalogue.h"

namespace gxlib::market {

struct YearMonth {
  int year = 0;
  int month = 0;

  YearMonth Plus(int months) const;
  friend auto operator<=>(const YearMonth&, const YearMonth&) = default;
};

// The last trading date of a delivery month, and its last instant (15:00).
std::int64_t ExpiryDate(const ProductSpec& product, YearMonth delivery);
std::int64_t ExpiryInstant(const ProductSpec& product, YearMonth delivery);

// Delivery months that trade on `trading_date`, in delivery order.
std::vector<YearMonth> ListedMonths(const ProductSpec& product, std::int64_t trading_date);
// Months that expired within the year before `trading_date`, oldest first.
std::vector<YearMonth> RecentlyExpiredMonths(const ProductSpec& product, std::int64_t trading_date);
// Whether a month's contract exists at `trading_date`: listed now, or
// expired already (contracts since 2000 stay known).
bool IsKnownMonth(const ProductSpec& product, YearMonth delivery, std::int64_t trading_date);

// The first trading date on or after `trading_date` at which the month
// lists; nothing for a month that expired already or is not a delivery
// month of the product.
std::optional<std::int64_t> FirstListedDate(const ProductSpec& product, YearMonth delivery, std::int64_t trading_date);

// The main contract's month of a futures product at `trading_date`.
YearMonth MainMonth(const ProductSpec& product, std::int64_t trading_date);

// "2405" (or "405" where the exchange writes one year digit).
std::string MonthCode(const ProductSpec& product, YearMonth delivery);
// Reads a month code; a one-digit year is taken in the decade that puts it
// within five years of `reference_date`.
std::optional<YearMonth> ParseMonthCode(const ProductSpec& product, std::string_view text,
                                        std::int64_t reference_date);

}  // namespace gxlib::market

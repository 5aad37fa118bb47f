/*
 * Computes futures and option delivery-month dates from a product's expiry and listing rules, in
 * the trading calendar's day numbers. ExpiryDate is the base the other functions build on.
 * ListedMonths walks forward from the current calendar month and keeps the delivery months not yet
 * expired. RecentlyExpiredMonths walks back over recent months. IsKnownMonth and FirstListedDate
 * test one month against those results, MainMonth picks from the listed months, and MonthCode and
 * ParseMonthCode convert a month to and from its code text.
 */
#include "contract_calendar.h"

#include <algorithm>
#include <cstdio>

#include "trading_calendar.h"

namespace gxlib::market {
namespace {

// Added to the local midnight of the expiry date, so ExpiryInstant falls at 15:00 that day.
constexpr std::int64_t kExpiryTimeOfDay = 15 * 3'600 * kNanosPerSecond;
// How many calendar months ahead ListedMonths scans; FirstListedDate allows four times this many
// steps.
constexpr int kListingHorizonMonths = 72;
// A month counts as recently expired only if its expiry lies within this many days before the
// date.
constexpr int kExpiredWindowDays = 366;
constexpr int kFirstKnownYear = 2000;

// Counts `first`, or the next trading date after it, as the first; an n of 1 or less returns that
// date.
std::int64_t NthTradingDateFrom(std::int64_t first, int n) {
  std::int64_t date = TradingDateOnOrAfter(first);
  for (int i = 1; i < n; ++i) date = NextTradingDate(date);
  return date;
}

bool Contains(const std::vector<int>& months, int month) {
  return std::find(months.begin(), months.end(), month) != months.end();
}

}  // namespace

// Works on a single month count. For example, 2024-11 plus 3 gives 24288 + 10 + 3 = 24301, which
// is year 2025 and month 24301 % 12 + 1 = 2.
YearMonth YearMonth::Plus(int months) const {
  const int total = year * 12 + (month - 1) + months;
  return {total / 12, total % 12 + 1};
}

// The rule's month offset moves the delivery month first, so expiry can fall in another calendar
// month.
std::int64_t ExpiryDate(const ProductSpec& product, YearMonth delivery) {
  const ExpiryRule& rule = product.expiry;
  const YearMonth month = delivery.Plus(rule.month_offset);
  const std::int64_t first = DaysFromCivil({month.year, month.month, 1});
  const int length = DaysInMonth(month.year, month.month);
  switch (rule.kind) {
    case ExpiryRule::Kind::kDayOfMonth:
      // A day past the month's end is clamped to its last day, so day 31 in a 30-day month gives
      // the 30th, then moves forward to a trading date.
      return TradingDateOnOrAfter(first + std::min(rule.day, length) - 1);
    case ExpiryRule::Kind::kNthTradingDay:
      return NthTradingDateFrom(first, rule.n);
    case ExpiryRule::Kind::kNthLastTradingDay: {
      std::int64_t date = first + length - 1;
      if (!IsTradingDate(date)) date = PreviousTradingDate(date);
      for (int i = 1; i < rule.n; ++i) date = PreviousTradingDate(date);
      return date;
    }
    case ExpiryRule::Kind::kNthWeekday: {
      // Days from the 1st to the first matching weekday, 0 to 6: weekday 3 when the 1st is weekday
      // 5 gives (3 - 5 + 7) % 7 = 5. There is no trading-date adjustment.
      const int shift = (rule.weekday - WeekdayOfDays(first) + 7) % 7;
      return first + shift + 7 * (rule.n - 1);
    }
  }
  return first;
}

std::int64_t ExpiryInstant(const ProductSpec& product, YearMonth delivery) {
  return LocalMidnight(ExpiryDate(product, delivery)) + kExpiryTimeOfDay;
}

// Skips months the product does not deliver and months already expired. The first `near` eligible
// months are kept, then only months divisible by three until `quarter` of them are added. The scan
// stops when both counts are met or the horizon runs out.
std::vector<YearMonth> ListedMonths(const ProductSpec& product, std::int64_t trading_date) {
  const CivilDate today = CivilFromDays(trading_date);
  const ListingRule& rule = product.listing;
  std::vector<YearMonth> listed;
  int quarters = 0;
  YearMonth month{today.year, today.month};
  for (int step = 0; step < kListingHorizonMonths; ++step, month = month.Plus(1)) {
    if (!Contains(rule.months, month.month) || ExpiryDate(product, month) < trading_date) continue;
    if (static_cast<int>(listed.size()) < rule.near) {
      listed.push_back(month);
    } else if (quarters < rule.quarter && month.month % 3 == 0) {
      listed.push_back(month);
      ++quarters;
    }
    if (static_cast<int>(listed.size()) >= rule.near && quarters >= rule.quarter) break;
  }
  return listed;
}

std::vector<YearMonth> RecentlyExpiredMonths(const ProductSpec& product, std::int64_t trading_date) {
  const CivilDate today = CivilFromDays(trading_date);
  std::vector<YearMonth> expired;
  for (YearMonth month = YearMonth{today.year, today.month}.Plus(-14); month <= YearMonth{today.year, today.month};
       month = month.Plus(1)) {
    if (!Contains(product.listing.months, month.month)) continue;
    const std::int64_t expiry = ExpiryDate(product, month);
    // The expiry must be strictly before trading_date and at most 366 days before it. The result
    // is in delivery order.
    if (expiry < trading_date && expiry >= trading_date - kExpiredWindowDays) expired.push_back(month);
  }
  return expired;
}

// An expired month from 2000 on is known without any listing check; an unexpired month must be
// among today's listed months.
bool IsKnownMonth(const ProductSpec& product, YearMonth delivery, std::int64_t trading_date) {
  if (delivery.year < kFirstKnownYear || !Contains(product.listing.months, delivery.month)) return false;
  if (ExpiryDate(product, delivery) < trading_date) return true;
  const auto listed = ListedMonths(product, trading_date);
  return std::find(listed.begin(), listed.end(), delivery) != listed.end();
}

std::optional<std::int64_t> FirstListedDate(const ProductSpec& product, YearMonth delivery, std::int64_t trading_date) {
  if (delivery.year < kFirstKnownYear || !Contains(product.listing.months, delivery.month) ||
      ExpiryDate(product, delivery) < trading_date) {
    return std::nullopt;
  }
  // The months listed change only when a listed month expires or a
  // calendar month begins: the walk visits those dates alone.
  std::int64_t date = TradingDateOnOrAfter(trading_date);
  // A month not listed within this many steps gives nothing.
  for (int step = 0; step < 4 * kListingHorizonMonths; ++step) {
    const auto listed = ListedMonths(product, date);
    if (std::find(listed.begin(), listed.end(), delivery) != listed.end()) return date;
    const CivilDate today = CivilFromDays(date);
    const YearMonth next_month = YearMonth{today.year, today.month}.Plus(1);
    std::int64_t next = DaysFromCivil(CivilDate{next_month.year, next_month.month, 1});
    // The day after the first listed month expires is the next candidate when it comes before the
    // next month begins.
    if (!listed.empty()) next = std::min(next, ExpiryDate(product, listed.front()) + 1);
    date = TradingDateOnOrAfter(next);
  }
  return std::nullopt;
}

// Takes the first listed month that is a main month and still has at least main_roll_days until
// expiry. With a roll of 10, a main month expiring in 7 days is passed over. With no such month it
// falls back to the nearest listed month, or an all-zero YearMonth if none lists.
YearMonth MainMonth(const ProductSpec& product, std::int64_t trading_date) {
  const auto listed = ListedMonths(product, trading_date);
  for (const YearMonth& month : listed) {
    if (Contains(product.main_months, month.month) &&
        ExpiryDate(product, month) - trading_date >= product.main_roll_days) {
      return month;
    }
  }
  return listed.empty() ? YearMonth{} : listed.front();
}

std::string MonthCode(const ProductSpec& product, YearMonth delivery) {
  char text[16];
  // Three digits keep only the year's last digit (2024-05 gives 405); otherwise the code is 2405.
  if (product.month_digits == 3) {
    std::snprintf(text, sizeof text, "%d%02d", delivery.year % 10, delivery.month);
  } else {
    std::snprintf(text, sizeof text, "%02d%02d", delivery.year % 100, delivery.month);
  }
  return text;
}

std::optional<YearMonth> ParseMonthCode(const ProductSpec& product, std::string_view text,
                                        std::int64_t reference_date) {
  if (static_cast<int>(text.size()) != product.month_digits) return std::nullopt;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  const int month = value % 100;
  const int year_digits = value / 100;
  if (month < 1 || month > 12) return std::nullopt;
  // Four-digit codes read as years 2000 to 2099.
  if (product.month_digits == 4) return YearMonth{2000 + year_digits, month};
  // The year lands in the ten years from five before the reference year. With reference 2024,
  // earliest is 2019 and the base is 2010: digit 3 gives 2013, which is raised to 2023, while
  // digit 9 gives 2019.
  const int earliest = CivilFromDays(reference_date).year - 5;
  int year = earliest - earliest % 10 + year_digits;
  if (year < earliest) year += 10;
  return YearMonth{year, month};
}

}  // namespace gxlib::market

/*
 * Reads a Quote's values from an instrument node for the Python bindings. Each function takes one
 * record version (latest, current-round or previous-round) into a local counted pointer for the
 * read and returns a fixed fallback when that version is absent. The functions differ in which
 * version they read, so two properties can reflect different rounds.
 */
#include "market/quote_object.h"

#include <chrono>

#include "foundation/enum_tables.h"
#include "foundation/field_serializer.h"
#include "foundation/utilities.h"

namespace LxKit2 {
namespace {

constexpr uint8_t kPutCode = static_cast<uint8_t>(gxlib::md::OptionClass::Put);
constexpr uint8_t kEuropeanCode = static_cast<uint8_t>(gxlib::md::ExerciseType::European);
constexpr double kNanosPerSecond = 1e9;
constexpr double kSecondsPerDay = 86400.0;

// Fails on the first period with fewer than two entries; entries past the second are ignored. The
// caller throws away the partly filled result.
bool CopyPeriods(const std::vector<std::vector<std::string>>& periods,
                 std::vector<std::pair<std::string, std::string>>& out) {
  for (const auto& period : periods) {
    if (period.size() < 2) return false;
    out.emplace_back(period[0], period[1]);
  }
  return true;
}

int64_t SystemNowEpochNano() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

std::optional<QuoteTradingPeriods> QuoteTradingTime(const QuoteNode& node) {
  const QuoteRecordPtr record = node.current;
  if (!record) return std::nullopt;
  const gxlib::md::TradingTimeTable table = record->TradingTime();
  QuoteTradingPeriods periods;
  if (!CopyPeriods(table.day, periods.day) || !CopyPeriods(table.night, periods.night)) return std::nullopt;
  return periods;
}

int32_t ExpireRestDays(int64_t expire_epoch_nano, int64_t now_epoch_nano) {
  // Example: an expiry 36 hours ahead gives 1.5 days, plus one is 2.5, truncated to 2; 12 hours
  // past the expiry gives 0.5, truncated to 0.
  const int64_t left = expire_epoch_nano - now_epoch_nano;
  return static_cast<int32_t>(static_cast<double>(left) / kNanosPerSecond / kSecondsPerDay + 1.0);
}

int32_t ExpireRestDaysNow(const QuoteNode& node) {
  const QuoteRecordPtr record = node.latest;
  // Without a record there is no expiry to count to; read it as the epoch.
  const int64_t expire = record ? record->Contract().expire_datetime : 0;
  return ExpireRestDays(expire, SystemNowEpochNano());
}

double QuoteExpireDatetime(const QuoteNode& node) {
  const QuoteRecordPtr record = node.current;
  // Nanoseconds divided into seconds as a double, so the fraction of a second is kept.
  return record ? static_cast<double>(record->Contract().expire_datetime) / kNanosPerSecond : 0.0;
}

double QuoteLastExerciseDatetime(const QuoteNode& node) {
  const QuoteRecordPtr record = node.current;
  return record ? static_cast<double>(record->Contract().last_exercise_datetime) / kNanosPerSecond : kQuoteNoValue;
}

std::string QuoteRoundDatetimeText(const QuoteNode& node, bool previous) {
  const QuoteRecordPtr record = RoundQuoteRecord(node, previous);
  // Without a record the text is that of the epoch.
  return FormatEpochNanoDateTime(record ? record->datetime : 0);
}

std::string QuoteInsClass(const QuoteNode& node) {
  const QuoteRecordPtr record = node.current;
  if (!record) return {};
  return EnumName(ProductClass, static_cast<uint8_t>(record->ProductClass()));
}

std::string QuoteOptionClass(const QuoteNode& node) {
  const QuoteRecordPtr record = node.current;
  // Any code other than put, and an absent record, read as CALL.
  return record && static_cast<uint8_t>(record->option_class) == kPutCode ? "PUT" : "CALL";
}

std::string QuoteExerciseType(const QuoteNode& node) {
  const QuoteRecordPtr record = node.current;
  // Anything but European, including an absent record, reads as A.
  return record && static_cast<uint8_t>(record->Contract().exercise_type) == kEuropeanCode ? "E" : "A";
}

std::string QuoteUnderlyingSymbol(const QuoteNode& node) {
  const QuoteRecordPtr record = node.latest;
  return record ? record->Contract().underlying_symbol.str() : std::string();
}

std::string QuoteLinkedUnderlyingSymbol(const QuoteNode& node, bool previous) {
  const QuoteRecordPtr record = RoundQuoteRecord(node, previous);
  if (!record) return {};
  // The linked underlying node is read at its latest record, not at the chosen round.
  const gxlib::md::InstrumentNodePtr underlying = record->Contract().underlying;
  if (!underlying) return {};
  const QuoteRecordPtr linked = underlying->latest;
  return linked ? linked->symbol : std::string();
}

std::string QuoteRepr(const QuoteNode& node) {
  const QuoteRecordPtr record = node.latest;
  return record ? QuoteToJson(*record) : std::string("{}");
}

}  // namespace LxKit2

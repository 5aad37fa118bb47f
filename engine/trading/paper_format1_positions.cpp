#include "paper_format1_positions.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <utility>

namespace gxlib::paper {
namespace {

// One side of a position as the first format keeps it: five counts and the
// three sums the lots are made from.
struct SideColumns {
  const char* name;    // as a trader says it
  const char* prefix;  // of the table's columns
};
constexpr SideColumns kSides[] = {{"多头", "long_"}, {"空头", "short_"}};

struct Count {
  const char* name;
  const char* column;
};
// In the order of the query below.
constexpr Count kCounts[] = {{"今仓", "today"},
                             {"昨仓", "his"},
                             {"日初持仓", "yd"},
                             {"今仓冻结", "frozen_today"},
                             {"昨仓冻结", "frozen_his"}};
enum CountIndex { kToday, kHis, kYd, kFrozenToday, kFrozenHis };

struct Amount {
  const char* name;
  const char* column;
  CountIndex lots;  // the count whose lots the amount prices
};
constexpr Amount kAmounts[] = {{"今仓开仓金额", "today_open_amount", kToday},
                               {"昨仓开仓金额", "his_open_amount", kHis},
                               {"昨仓持仓金额", "his_position_amount", kHis}};

// account_key, unit, exchange_id, instrument_id, last_price and its text,
// then for each count its value, its type and its text, then for each amount
// its value and its text.
std::string SideQuery(const SideColumns& side) {
  std::string query = "SELECT account_key, unit, exchange_id, instrument_id, last_price, quote(last_price)";
  const std::string prefix = side.prefix;
  for (const Count& count : kCounts) {
    const std::string column = prefix + count.column;
    query += ", " + column + ", typeof(" + column + "), quote(" + column + ")";
  }
  for (const Amount& amount : kAmounts) {
    const std::string column = prefix + amount.column;
    query += ", " + column + ", quote(" + column + ")";
  }
  return query + " FROM futures_positions ORDER BY account_key, unit, exchange_id, instrument_id";
}

std::string Where(const sqlite::Statement& row) {
  return "账户 " + row.Text(0) + " 交易单元 " + std::to_string(row.Integer(1)) + " 的 " + row.Text(2) + "." +
         row.Text(3) + " 持仓不合理: ";
}

std::string Field(const SideColumns& side, const char* name, const char* column) {
  return std::string(side.name) + name + " (" + side.prefix + column + ")";
}

bool IsPlausiblePrice(double price) { return price >= kLowestUnitPrice && price <= kHighestUnitPrice; }

const std::string& PriceRangeText() {
  static const std::string text = Format1NumberText(kLowestUnitPrice) + " 到 " + Format1NumberText(kHighestUnitPrice);
  return text;
}

}  // namespace

std::string Format1NumberText(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "Inf" : "-Inf";
  char text[32];
  std::snprintf(text, sizeof text, "%.15g", value);
  return text;
}

std::optional<std::string> FindImpossibleFormat1Position(sqlite::Database& db) {
  constexpr int kLastPrice = 4;
  constexpr int kFirstCount = 6;
  constexpr int kFirstAmount = kFirstCount + 3 * 5;
  for (const SideColumns& side : kSides) {
    const std::string query = SideQuery(side);
    sqlite::Statement rows(db, query.c_str());
    while (rows.Step()) {
      // No price (NULL) is what a position without a quote keeps.
      const double last_price = rows.Double(kLastPrice);
      if (!std::isnan(last_price) && !IsPlausiblePrice(last_price)) {
        return Where(rows) + "最新价 (last_price) 为 " + rows.Text(kLastPrice + 1) + ", 不在合理价格 " +
               PriceRangeText() + " 之内";
      }
      int64_t counts[5] = {};
      for (int i = 0; i < 5; ++i) {
        const int column = kFirstCount + 3 * i;
        const int64_t value = rows.Integer(column);
        if (rows.Text(column + 1) != "integer" || value < 0 || value > std::numeric_limits<int32_t>::max()) {
          return Where(rows) + Field(side, kCounts[i].name, kCounts[i].column) + " 为 " + rows.Text(column + 2) +
                 ", 不是 0 到 2147483647 之间的手数";
        }
        counts[i] = value;
      }
      for (const auto& [frozen, held] : {std::pair{kFrozenToday, kToday}, std::pair{kFrozenHis, kHis}}) {
        if (counts[frozen] > counts[held]) {
          return Where(rows) + Field(side, kCounts[frozen].name, kCounts[frozen].column) + " " +
                 std::to_string(counts[frozen]) + " 手, 超过" + kCounts[held].name + " " +
                 std::to_string(counts[held]) + " 手";
        }
      }
      for (int i = 0; i < 3; ++i) {
        const int column = kFirstAmount + 2 * i;
        const double value = rows.Double(column);  // NULL reads as NaN
        // A side's amount with lots is their price times their count: above
        // zero. Without lots it is what closing them left, a number all the same.
        const bool held = counts[kAmounts[i].lots] > 0;
        if (!std::isfinite(value) || (held && value <= 0.0)) {
          return Where(rows) + Field(side, kAmounts[i].name, kAmounts[i].column) + " 为 " + rows.Text(column + 1) +
                 (held ? ", 不是正数" : ", 不是数字");
        }
        // The lot it converts to is priced at the amount over the lots.
        const double price = held ? value / static_cast<double>(counts[kAmounts[i].lots]) : 0.0;
        if (held && !IsPlausiblePrice(price)) {
          return Where(rows) + Field(side, kAmounts[i].name, kAmounts[i].column) + " 为 " + rows.Text(column + 1) +
                 ", " + std::to_string(counts[kAmounts[i].lots]) + " 手每手价格 " + Format1NumberText(price) +
                 ", 不在合理价格 " + PriceRangeText() + " 之内";
        }
      }
    }
  }
  return std::nullopt;
}

}  // namespace gxlib::paper

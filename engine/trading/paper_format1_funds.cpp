/*
 * Decides whether the funds in a first-format file could be carried over. It rebuilds, for each
 * account and each unit, the figures the counter would derive from the stored accounts, units,
 * positions and live orders, then reports the first figure that is not a finite number. The
 * account-wide book (unit 0) receives every row's share, while a unit's book receives only its own
 * rows. MigrateFromFormat1 calls it after the position check and refuses the file on any text
 * returned.
 */
#include "paper_format1_funds.h"

#include <cmath>
#include <cstdint>
#include <map>
#include <utility>

#include "futures_account.h"
#include "paper_format1_positions.h"

namespace gxlib::paper {
namespace {

using futures_counter::FundsFigures;

// The figures of a funds record, as a trader reads them, in the order they are looked at.
struct Figure {
  // The trader-facing label, followed by the field name the figure appears under; both go into the
  // refusal text.
  const char* name;
  const char* field;
  double (*value)(const FundsFigures&);
};
// The raw figures come before balance and available, which are derived from them. A NaN commission
// is therefore reported as the commission rather than as the balance it spoils.
constexpr Figure kFigures[] = {
    {"静态权益", "pre_balance", [](const FundsFigures& f) { return f.pre_balance; }},
    {"入金", "deposit", [](const FundsFigures& f) { return f.deposit; }},
    {"出金", "withdraw", [](const FundsFigures& f) { return f.withdraw; }},
    {"平仓盈亏", "close_profit", [](const FundsFigures& f) { return f.close_profit; }},
    {"手续费", "commission", [](const FundsFigures& f) { return f.commission; }},
    {"持仓盈亏", "position_profit", [](const FundsFigures& f) { return f.position_profit; }},
    {"浮动盈亏", "float_profit", [](const FundsFigures& f) { return f.float_profit; }},
    {"保证金", "margin", [](const FundsFigures& f) { return f.margin; }},
    {"冻结保证金", "frozen_margin", [](const FundsFigures& f) { return f.frozen_margin; }},
    {"冻结手续费", "frozen_commission", [](const FundsFigures& f) { return f.frozen_commission; }},
    {"动态权益", "balance", [](const FundsFigures& f) { return f.BalanceFigure(); }},
    {"可用资金", "available", [](const FundsFigures& f) { return f.AvailableFigure(f.BalanceFigure()); }},
};

// The figures of every account as a whole (unit 0, whose record is the
// account's) and of each of its units 1-99, by account key and unit.
using Books = std::map<std::pair<std::string, int64_t>, FundsFigures>;

// Adds what a row of `unit` brings to the unit's figures and to its account's.
template <class Add>
void AddTo(Books& books, const std::string& key, int64_t unit, Add&& add) {
  // A unit-0 row is counted only once, in the account's book.
  if (unit != 0) add(books[{key, unit}]);
  add(books[{key, 0}]);
}

// Assigns rather than adds, because the account's opening cash, deposit and withdrawal come from
// its single accounts row.
void ReadAccounts(sqlite::Database& db, Books& books) {
  sqlite::Statement rows(db, "SELECT account_key, pre_balance, deposit, withdraw FROM futures_accounts");
  while (rows.Step()) {
    FundsFigures& whole = books[{rows.Text(0), 0}];
    whole.pre_balance = rows.Double(1);
    whole.deposit = rows.Double(2);
    whole.withdraw = rows.Double(3);
  }
}

void ReadUnits(sqlite::Database& db, Books& books) {
  sqlite::Statement rows(db, "SELECT account_key, unit, pre_balance, close_profit, commission FROM futures_units");
  while (rows.Step()) {
    const int64_t unit = rows.Integer(1);
    // A unit's own balance chains from its own start; the account's is the account's cash.
    if (unit != 0) books[{rows.Text(0), unit}].pre_balance = rows.Double(2);
    AddTo(books, rows.Text(0), unit, [&](FundsFigures& figures) {
      figures.close_profit += rows.Double(3);
      figures.commission += rows.Double(4);
    });
  }
}

void ReadPositions(sqlite::Database& db, Books& books) {
  sqlite::Statement rows(db,
                         "SELECT account_key, unit, long_position_profit, short_position_profit, long_float_profit, "
                         "short_float_profit, long_margin, short_margin FROM futures_positions");
  while (rows.Step()) {
    AddTo(books, rows.Text(0), rows.Integer(1), [&](FundsFigures& figures) {
      // The long and short sides of a position are summed into one figure per book.
      figures.position_profit += rows.Double(2) + rows.Double(3);
      figures.float_profit += rows.Double(4) + rows.Double(5);
      figures.margin += rows.Double(6) + rows.Double(7);
    });
  }
}

// What live orders hold frozen, worked out as the counter does.
void ReadLiveOrders(sqlite::Database& db, Books& books) {
  sqlite::Statement rows(db,
                         "SELECT account_key, unit, opening, volume_left, margin_per_lot, open_commission_per_lot, "
                         "close_commission_per_lot, close_today_commission_per_lot, frozen_his, frozen_today "
                         "FROM futures_orders WHERE live_sequence != 0");
  // Live orders are those whose live_sequence is not zero. An opening order freezes margin and
  // open commission on its remaining lots: 3 lots left at 1000 margin and 2 commission per lot
  // freeze 3000 and 6. A closing order freezes no margin, only commission on its frozen lots: 2
  // older lots at 1.5 and 1 lot of today at 3 freeze 6.
  while (rows.Step()) {
    const bool opening = rows.Integer(2) != 0;
    const auto lots = [&](int column) { return static_cast<double>(rows.Integer(column)); };
    const double margin = opening ? rows.Double(4) * lots(3) : 0.0;
    const double commission =
        opening ? rows.Double(5) * lots(3) : rows.Double(6) * lots(8) + rows.Double(7) * lots(9);
    AddTo(books, rows.Text(0), rows.Integer(1), [&](FundsFigures& figures) {
      figures.frozen_margin += margin;
      figures.frozen_commission += commission;
    });
  }
}

}  // namespace

std::optional<std::string> FindImpossibleFormat1Funds(sqlite::Database& db) {
  Books books;
  ReadAccounts(db, books);
  ReadUnits(db, books);
  ReadPositions(db, books);
  ReadLiveOrders(db, books);
  // The map is ordered by key and then by unit, so an account's whole book (unit 0) is checked
  // before its units. A NaN in unit 3's commission also reached unit 0 through AddTo, so it is
  // reported for the whole account.
  for (const auto& [book, figures] : books) {
    const auto& [key, unit] = book;
    for (const Figure& figure : kFigures) {
      const double value = figure.value(figures);
      if (std::isfinite(value)) continue;
      const std::string whose = unit == 0 ? "账户 " + key : "账户 " + key + " 交易单元 " + std::to_string(unit);
      return whose + " 的资金不合理: " + figure.name + " (" + figure.field + ") 为 " + Format1NumberText(value) +
             ", 不是有限的数";
    }
  }
  // Reached when every figure of every book is finite, or when there were no rows at all.
  return std::nullopt;
}

}  // namespace gxlib::paper

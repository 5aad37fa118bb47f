#pragma once
// The books of one securities account: cash, frozen funds and holdings, and
// the profit figures derived from them. The ledger knows nothing of orders;
// the order desk tells it what to freeze, release and record.
//
// Cost is the money paid for the shares still held, buy fees included; a sell
// takes the sold share of it (average cost), and the accumulated realised
// profit counts from it. Figures of the day count from the value at the start
// of the day (the holding at the previous trading day's close, which the desk
// marks before each roll): a sell's realised profit of the day is its amount
// less its fees and the start value of the shares it sold, so that
// profit_today = float_profit_today + real_profit_today and the account's
// profit_today equals asset - asset_his.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "gxlib/node_db.h"
#include "gxlib/records/security.h"

namespace gxlib::securities_counter {

class SecuritiesPaperBook;

class SecuritiesLedger {
  friend class SecuritiesPaperBook;  // writes the books to disk and reads them back

 public:
  SecuritiesLedger(std::string user_key, std::string user_id, double initial_balance);

  const security::Account& Account() const { return account_; }
  // The holding of `symbol`, or null.
  const security::Position* FindPosition(const std::string& symbol) const;
  std::vector<std::string> HeldSymbols() const;
  // Calls visit(symbol, position) for every holding, in symbol order.
  template <class Visit>
  void ForEachHolding(Visit&& visit) const {
    for (const auto& [symbol, holding] : holdings_) visit(symbol, holding.position);
  }

  // Shares of `symbol` that a new sell may take: held since before today,
  // not sold today and not promised to a resting sell.
  int32_t SellableVolume(const std::string& symbol) const;
  int32_t BoughtTodayVolume(const std::string& symbol) const;

  void FreezeBuyFunds(double balance, double fee);
  void ReleaseBuyFunds(double balance, double fee);
  void FreezeSellVolume(const std::string& symbol, int32_t volume);
  void ReleaseSellVolume(const std::string& symbol, int32_t volume);

  // A fill: cash, today's figures and the holding (created by the first buy).
  void RecordBuy(const std::string& exchange_id, const std::string& instrument_id, double price, int32_t volume,
                 double fee, const std::string& trading_day);
  void RecordSell(const std::string& symbol, double price, int32_t volume, double fee);

  // Marks the holding of `symbol` to `last_price` (ignored when not a price).
  void MarkPrice(const std::string& symbol, double last_price);

  // Closes the trading day and opens the next: today's figures move into the
  // history figures (the market values as last marked: the desk marks the
  // day's close first), today's buys become sellable, emptied holdings go.
  // Frozen amounts must have been released (no order outlives its day).
  void RollDay();

  // Writes the account and every changed holding into the store, and erases
  // the holdings that a roll closed.
  void Publish(MainNodeDb& node_db);

 private:
  struct Holding {
    security::Position position;
    int32_t frozen_sell_volume = 0;
    bool changed = true;
  };

  Holding& HeldOrThrow(const std::string& symbol);
  void Revalue();

  security::Account account_;
  std::map<std::string, Holding, std::less<>> holdings_;  // by symbol
  std::vector<std::string> closed_keys_;                  // position keys to erase
  bool account_changed_ = true;
};

}  // namespace gxlib::securities_counter

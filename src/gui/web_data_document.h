#pragma once
// The web data document: everything the browser page shows of one account
// (identity, funds, positions, orders, trades, subscriptions, the backtest
// clock and, once a backtest has finished, its statistics), built afresh for
// every due data connection and sent as a patch against what that connection
// last received.
#include <cstdint>
#include <memory>
#include <string>

#include <rapidjson/document.h>

#include "gxlib/node_db.h"

namespace gxlib::md {
class BackTestService;
}

namespace LxKit2 {

struct ProfitReport;
class SubscribeSymbol;

// Who the page is about; taken once when the web GUI is made.
struct WebIdentity {
  std::string account_key;     // the first account's key
  std::string login_user_key;  // the user key of its futures login command
  std::string user_name;       // the user name of that command
  std::string file_path;       // the strategy script, absolute
  std::string file_name;
};

// The trade view's key: the exchange trade id, "|", the order id.
std::string MakeTradeKey(const std::shared_ptr<const gxlib::future::Trade>& trade);

// Writes the document's records into values of one document.
class WebDataSerializer {
 public:
  explicit WebDataSerializer(rapidjson::Document& document) : document_(document) {}

  rapidjson::Value ProcessAccount(const gxlib::future::Account& account);
  rapidjson::Value ProcessPosition(const gxlib::future::Position& position);
  rapidjson::Value ProcessOrder(const gxlib::future::Order& order);
  rapidjson::Value ProcessTrade(const gxlib::future::Trade& trade);
  // JSON null for an empty pointer.
  rapidjson::Value ProcessReport(const std::shared_ptr<ProfitReport>& report);

 private:
  rapidjson::Document& document_;
};

class WebDataDocument {
 public:
  // `service` is null outside a backtest.
  WebDataDocument(std::shared_ptr<gxlib::MainNodeDb> node_db, WebIdentity identity,
                  std::shared_ptr<SubscribeSymbol> registry, std::shared_ptr<gxlib::md::BackTestService> service);

  // The orders, trades and positions views of the account. Once, before the
  // first build, on the thread that writes the store or under its lock.
  void CreateRecordViews();

  // The whole document into `out` (an object root). Reads the record store:
  // the caller keeps the store's writer out meanwhile. `report` is the
  // finished backtest's statistics, or null.
  void Build(rapidjson::Document& out, const std::shared_ptr<ProfitReport>& report) const;

  const WebIdentity& Identity() const { return identity_; }

 private:
  rapidjson::Value BuildAction(rapidjson::Document& out) const;
  rapidjson::Value BuildAccounts(rapidjson::Document& out) const;
  rapidjson::Value BuildSubscribed(rapidjson::Document& out) const;
  rapidjson::Value BuildBacktestTimes(rapidjson::Document& out) const;

  std::shared_ptr<gxlib::MainNodeDb> node_db_;
  WebIdentity identity_;
  std::shared_ptr<SubscribeSymbol> registry_;
  std::shared_ptr<gxlib::md::BackTestService> service_;
  gxlib::NodeDbViewPtr<gxlib::future::Order> orders_;
  gxlib::NodeDbViewPtr<gxlib::future::Trade> trades_;
  gxlib::NodeDbViewPtr<gxlib::future::Position> positions_;
};

}  // namespace LxKit2

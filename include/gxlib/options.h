#pragma once
// Options the engine is created with. Everything starts from a default that
// lets the engine run on its own; the module fills in only what it knows.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace gxlib::md {

class BackTestService;

// What a market-data address serves, as listed in MdAddress::capabilities.
inline constexpr std::string_view kCapabilityBacktest = "backtest";
inline constexpr std::string_view kCapabilityMarketData = "md";
inline constexpr std::string_view kCapabilityInstruments = "ins";
inline constexpr std::string_view kCapabilityStock = "stock";

struct MdAddress {
  std::string address;  // "file:///dir" or a plain directory path for recorded data
  std::vector<std::string> capabilities;
};

}  // namespace gxlib::md

namespace gxlib::future {

struct FutureServiceOptions {
  std::string trading_unit_db_path;  // empty: no trading-unit bookkeeping file
  std::string access_token;          // of the logged-in user, for gateway logins
  std::string client_app_id;         // e.g. "lxkit2-2.3.3"
  // Serve the local simulated back end (and the simulated services whose
  // addresses are not configured) in-process.
  bool enable_local_simulator = false;
  // Keep orders, trades, positions and funds apart per trading unit.
  bool enable_trading_unit = false;
};

}  // namespace gxlib::future

namespace gxlib {

struct LxApiOptions : future::FutureServiceOptions {
  // Empty: the engine's own synthetic market.
  std::vector<md::MdAddress> md_addresses;
  std::string log_dir;     // empty: the engine writes no log files
  std::string config_dir;
  std::string run_path;    // engine working directory; empty: the current one
  bool enable_market_data = false;    // run the market-data session
  bool enable_history_store = false;  // record fills and account snapshots
  // Set: the engine runs on this service's simulated clock.
  std::shared_ptr<md::BackTestService> backtest_service;
};

}  // namespace gxlib

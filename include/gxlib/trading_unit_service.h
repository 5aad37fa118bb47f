#pragma once
// The trading units in use per account: numbered sub-books (1 to 99) that keep
// orders, trades, positions and funds of one account apart. The counter adds a
// unit when it first books something under it; deleting a unit tells the
// listeners, which drop that unit's records. The list is kept in a small text
// file ("trade_unit.db"), one "unit<TAB>account key" line per unit, so that it
// survives the process; without a path it lives in memory only.
//
// Thread-safe. Listeners run on the thread that deletes, with no lock of the
// service held; a listener that changes records hands the work to the engine
// (Engine::Post), because records only change inside a poll.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace gxlib {

class TradingUnitService {
 public:
  static constexpr int32_t kFirstUnit = 1;
  static constexpr int32_t kLastUnit = 99;
  static constexpr int32_t kEveryUnit = 0;  // DeleteTradingUnit: all units of the account

  using DeleteListener = std::function<void(const std::string& account_key, int32_t unit)>;

  // Reads the file at `db_path` when it exists (std::runtime_error naming the
  // file and line for a line that is not "unit<TAB>account key").
  explicit TradingUnitService(std::string db_path);

  const std::string& Path() const { return path_; }

  // Records that `account_key` uses `unit` (std::invalid_argument outside 1 to 99).
  void AddTradingUnit(const std::string& account_key, int32_t unit);
  // The units of the account in ascending order.
  std::vector<int32_t> GetTradingUnits(const std::string& account_key) const;
  bool HasTradingUnit(const std::string& account_key, int32_t unit) const;
  // Forgets `unit` of the account, or every unit with kEveryUnit, and tells
  // the listeners once per unit that was known (std::invalid_argument for a
  // unit outside 0 to 99).
  void DeleteTradingUnit(const std::string& account_key, int32_t unit);

  void AddDeleteListener(DeleteListener listener);

 private:
  using UnitMap = std::map<std::string, std::set<int32_t>>;

  void Load();
  // Writes `units` as the file's new contents; the map in memory follows only
  // once the file holds them, so both never disagree.
  void Save(const UnitMap& units) const;

  const std::string path_;
  mutable std::mutex mutex_;
  UnitMap units_;
  std::vector<DeleteListener> listeners_;
};

}  // namespace gxlib

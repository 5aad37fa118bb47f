/*
 * Maps account keys to sets of units from 1 to 99, held in memory under a mutex and mirrored in a
 * text file of tab-separated lines when a path is given. The constructor loads the file. Each add
 * or delete builds a changed copy of the map, saves that copy, and only then replaces the map in
 * memory, so a save that throws leaves the map as it was. After a delete, every registered
 * listener hears of each removed unit, outside the lock.
 */
#include "gxlib/trading_unit_service.h"

#include <charconv>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string_view>
#include <system_error>

namespace gxlib {
namespace {

bool IsUnit(int32_t unit) { return unit >= TradingUnitService::kFirstUnit && unit <= TradingUnitService::kLastUnit; }

std::string UnitRangeText(int32_t unit) {
  return "trading unit " + std::to_string(unit) + " is outside 1 to 99";
}

void CheckAccountKey(const std::string& account_key) {
  // A line break inside a key would split its line in the file and break the next load.
  if (account_key.empty() || account_key.find_first_of("\r\n") != std::string::npos) {
    throw std::invalid_argument("a trading unit needs an account key on one line");
  }
}

// One line of the file: the unit in decimal, a tab, the account key.
bool ParseLine(std::string_view line, int32_t& unit, std::string& account_key) {
  const std::size_t tab = line.find('\t');
  // A tab at the very end would mean an empty key, so such a line is rejected.
  if (tab == std::string_view::npos || tab + 1 == line.size()) return false;
  const char* first = line.data();
  const char* last = line.data() + tab;
  const auto [end, error] = std::from_chars(first, last, unit);
  // The number must fill everything before the tab: "7x" or " 7" fail, as do units outside 1 to
  // 99.
  if (error != std::errc() || end != last || !IsUnit(unit)) return false;
  account_key.assign(line.substr(tab + 1));
  return true;
}

}  // namespace

TradingUnitService::TradingUnitService(std::string db_path) : path_(std::move(db_path)) { Load(); }

void TradingUnitService::AddTradingUnit(const std::string& account_key, int32_t unit) {
  if (!IsUnit(unit)) throw std::invalid_argument(UnitRangeText(unit));
  CheckAccountKey(account_key);
  std::lock_guard lock(mutex_);
  // A unit already held returns without rewriting the file.
  if (units_.contains(account_key) && units_.at(account_key).contains(unit)) return;
  auto changed = units_;
  changed[account_key].insert(unit);
  Save(changed);
  units_ = std::move(changed);
}

std::vector<int32_t> TradingUnitService::GetTradingUnits(const std::string& account_key) const {
  std::lock_guard lock(mutex_);
  const auto it = units_.find(account_key);
  if (it == units_.end()) return {};
  return {it->second.begin(), it->second.end()};
}

bool TradingUnitService::HasTradingUnit(const std::string& account_key, int32_t unit) const {
  std::lock_guard lock(mutex_);
  const auto it = units_.find(account_key);
  return it != units_.end() && it->second.contains(unit);
}

void TradingUnitService::DeleteTradingUnit(const std::string& account_key, int32_t unit) {
  if (unit != kEveryUnit && !IsUnit(unit)) throw std::invalid_argument(UnitRangeText(unit));
  std::vector<int32_t> deleted;
  std::vector<DeleteListener> listeners;
  {
    std::lock_guard lock(mutex_);
    auto changed = units_;
    const auto it = changed.find(account_key);
    if (it == changed.end()) return;
    // kEveryUnit removes the whole account, and each of its units is reported.
    if (unit == kEveryUnit) {
      deleted.assign(it->second.begin(), it->second.end());
      changed.erase(it);
    } else if (it->second.erase(unit) == 1) {
      deleted.push_back(unit);
      // An account left with no units is erased, so no empty set stays in the map or reaches the
      // file.
      if (it->second.empty()) changed.erase(it);
    }
    if (deleted.empty()) return;
    Save(changed);
    units_ = std::move(changed);
    // Listeners are copied under the lock and called after it is released, so a listener may call
    // back into this service.
    listeners = listeners_;
  }
  for (const int32_t gone : deleted) {
    for (const auto& listener : listeners) listener(account_key, gone);
  }
}

void TradingUnitService::AddDeleteListener(DeleteListener listener) {
  std::lock_guard lock(mutex_);
  listeners_.push_back(std::move(listener));
}

void TradingUnitService::Load() {
  if (path_.empty()) return;
  std::ifstream file(path_, std::ios::binary);
  if (!file) return;  // no file yet: no unit was ever used here
  std::string line;
  for (int number = 1; std::getline(file, line); ++number) {
    // Stripping the carriage return lets files with CRLF endings load; blank lines are skipped but
    // still counted.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    int32_t unit = 0;
    std::string account_key;
    if (!ParseLine(line, unit, account_key)) {
      // The error gives the 1-based line number, counting blank lines, and the constructor throws
      // with it.
      throw std::runtime_error("malformed trading-unit file " + path_ + " at line " + std::to_string(number));
    }
    units_[account_key].insert(unit);
  }
}

void TradingUnitService::Save(const UnitMap& units) const {
  if (path_.empty()) return;
  const std::filesystem::path target(path_);
  // Missing parent directories are created first.
  if (target.has_parent_path()) std::filesystem::create_directories(target.parent_path());
  // Written beside and renamed over, so a crash never leaves half a file.
  std::filesystem::path temporary = target;
  temporary += ".tmp";
  {
    std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
    for (const auto& [account_key, account_units] : units) {
      for (const int32_t unit : account_units) file << unit << '\t' << account_key << '\n';
    }
    file.flush();
    // Checked after the flush, so a failed write throws before the rename and the target file
    // stays untouched.
    if (!file) throw std::runtime_error("cannot write trading-unit file " + temporary.string());
  }
  std::filesystem::rename(temporary, target);
}

}  // namespace gxlib

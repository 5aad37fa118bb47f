#pragma once
// The file in which the simulated futures and securities services keep
// their paper-trading accounts between processes: one SQLite database (WAL
// journal) in the per-user data directory. A file that is not such a
// database (another program's, or damaged) is refused with its path and
// left as it is. While a process works an account it holds that account's
// lock (an advisory lock the system drops when the process ends, even by
// kill -9), so a second process logging in to the same account is refused
// instead of keeping a second, diverging copy.
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include "counter_trading_day.h"
#include "sqlite_database.h"

namespace gxlib::paper {

// The database's name inside the data directory.
inline constexpr const char* kPaperAccountFileName = "paper_accounts.sqlite3";

class PaperAccountStore {
 public:
  // Opens (creating it when there is none) the database at `path`. Throws
  // std::runtime_error naming the file when it is not a paper-account
  // database of this format.
  explicit PaperAccountStore(std::filesystem::path path);
  ~PaperAccountStore();

  sqlite::Database& Db() { return *db_; }
  const std::filesystem::path& Path() const { return path_; }

  // The refusal of this file as damaged (its path, and what of it changed),
  // for a fault found while reading an account.
  std::runtime_error Damaged(const std::string& reason) const;
  // What a refusal says of the file: unchanged, or converted from the first
  // format by this process (and else unchanged).
  const char* WhatChanged() const;

  // Takes the lock of account `kind`/`key` for this process (a second claim
  // from this store succeeds at once). Throws std::runtime_error naming the
  // account when another process holds it.
  void Claim(const std::string& kind, const std::string& key);
  // Gives the lock back: the account's login was refused.
  void Release(const std::string& kind, const std::string& key);

  // Before account `key` (a row of `accounts_table`) is read at its login:
  // refuses the login (std::runtime_error naming both trading days) when the
  // account has already reached a later trading day than the clock's, and
  // only then brings a file of the first format to this one. A refused login
  // leaves the file as it was.
  void PrepareLogin(const char* accounts_table, const std::string& key, const counter::TradingDay& clock);

 private:
  void CheckOrCreate(bool new_file);
  // Brings a file of the first format to this one, in one transaction, after
  // looking its positions and funds over: a file no counter could have
  // written is refused unchanged.
  void MigrateFromFormat1();

  std::filesystem::path path_;
  bool format1_ = false;    // a file of the first format, not converted yet
  bool converted_ = false;  // this process brought the file from the first format
  std::unique_ptr<sqlite::Database> db_;
  std::map<std::string, int> locks_;  // lock file descriptors by lock name
};

// What a failed save says, in the texts below: SQLite's error with the
// file's path, after the cause a trader can act on (a full disk, a failed write).
std::string SaveFailureReason(const std::exception& failure);
// A command whose change could not be committed: it changed nothing.
std::string UnsavedCommandText(const std::string& account_key, const std::string& reason);
// A fill, a cancellation or a day's settlement that could not be committed:
// undone, and done again once the file can be written.
std::string UndoneStepText(const std::string& account_key, const std::string& reason);

// The store of this user's data directory, opened on first use and shared
// by the counters of the process; throws like the constructor (and again on
// every later call, so a refused file stays refused).
std::shared_ptr<PaperAccountStore> OpenUserPaperAccountStore();

}  // namespace gxlib::paper

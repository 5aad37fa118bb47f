#include "paper_account_store.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <system_error>

#include "../net/configs_directory.h"
#include "paper_format1_funds.h"
#include "paper_format1_positions.h"

namespace gxlib::paper {
namespace {

// "LXPA" in the database header: tells our files from every other SQLite file.
constexpr int64_t kApplicationId = 0x4C585041;
constexpr int64_t kFormatVersion = 2;

// Funds, positions, orders and trades of both kinds of account. Amounts are
// kept as the counters book them, so an account read back is the account
// that was written; figures the counters derive (balance, available, ...)
// are not stored.
constexpr const char* kSchema = R"sql(
CREATE TABLE futures_accounts (
  account_key TEXT PRIMARY KEY, user_id TEXT NOT NULL,
  trading_day INTEGER NOT NULL, settlement_ns INTEGER NOT NULL,
  pre_balance REAL, deposit REAL, withdraw REAL, has_traded INTEGER NOT NULL,
  order_count INTEGER NOT NULL, trade_count INTEGER NOT NULL, notice_count INTEGER NOT NULL,
  transfer_count INTEGER NOT NULL, session_id INTEGER NOT NULL);
CREATE TABLE futures_units (
  account_key TEXT NOT NULL, unit INTEGER NOT NULL,
  pre_balance REAL, close_profit REAL, commission REAL,
  PRIMARY KEY (account_key, unit));
CREATE TABLE futures_positions (
  account_key TEXT NOT NULL, unit INTEGER NOT NULL, exchange_id TEXT NOT NULL, instrument_id TEXT NOT NULL,
  last_price REAL,
  long_today INTEGER, long_his INTEGER, long_yd INTEGER, long_frozen_today INTEGER, long_frozen_his INTEGER,
  long_today_open_amount REAL, long_his_open_amount REAL, long_his_position_amount REAL,
  long_close_profit REAL, long_margin REAL, long_float_profit REAL, long_position_profit REAL,
  short_today INTEGER, short_his INTEGER, short_yd INTEGER, short_frozen_today INTEGER, short_frozen_his INTEGER,
  short_today_open_amount REAL, short_his_open_amount REAL, short_his_position_amount REAL,
  short_close_profit REAL, short_margin REAL, short_float_profit REAL, short_position_profit REAL,
  PRIMARY KEY (account_key, unit, exchange_id, instrument_id));
CREATE TABLE futures_orders (
  account_key TEXT NOT NULL, order_id TEXT NOT NULL, user_id TEXT NOT NULL, unit INTEGER NOT NULL,
  exchange_id TEXT NOT NULL, instrument_id TEXT NOT NULL,
  volume_orign INTEGER, volume_left INTEGER, trade_volume_received INTEGER, status INTEGER,
  exchange_order_id TEXT, insert_date_time INTEGER, last_msg TEXT,
  direction INTEGER, offset INTEGER, price_type INTEGER, limit_price REAL,
  volume_condition INTEGER, time_condition INTEGER, trade_price REAL,
  live_sequence INTEGER NOT NULL, market INTEGER, all_or_nothing INTEGER, immediate INTEGER, opening INTEGER,
  margin_per_lot REAL, open_commission_per_lot REAL, close_commission_per_lot REAL,
  close_today_commission_per_lot REAL, frozen_his INTEGER, frozen_today INTEGER,
  PRIMARY KEY (account_key, order_id));
CREATE TABLE futures_trades (
  account_key TEXT NOT NULL, exchange_trade_id TEXT NOT NULL, user_id TEXT NOT NULL, unit INTEGER NOT NULL,
  exchange_id TEXT NOT NULL, instrument_id TEXT NOT NULL, order_id TEXT, exchange_order_id TEXT,
  seqno INTEGER, direction INTEGER, offset INTEGER, volume INTEGER, price REAL,
  trade_date_time INTEGER, commission REAL,
  PRIMARY KEY (account_key, exchange_trade_id));
CREATE TABLE securities_accounts (
  account_key TEXT PRIMARY KEY, user_id TEXT NOT NULL,
  trading_day INTEGER NOT NULL, settlement_ns INTEGER NOT NULL,
  order_number INTEGER NOT NULL, trade_number INTEGER NOT NULL);
CREATE TABLE securities_positions (
  account_key TEXT NOT NULL, symbol TEXT NOT NULL, exchange_id TEXT NOT NULL, instrument_id TEXT NOT NULL,
  create_date TEXT,
  PRIMARY KEY (account_key, symbol));
CREATE TABLE securities_figures (
  account_key TEXT NOT NULL, symbol TEXT NOT NULL, field TEXT NOT NULL, value REAL,
  PRIMARY KEY (account_key, symbol, field));
CREATE TABLE securities_orders (
  account_key TEXT NOT NULL, order_id TEXT NOT NULL, user_id TEXT NOT NULL,
  exchange_id TEXT NOT NULL, instrument_id TEXT NOT NULL,
  direction INTEGER, volume_orign INTEGER, price_type INTEGER, limit_price REAL, insert_date_time INTEGER,
  status INTEGER, volume_left INTEGER, status_msg TEXT,
  alive INTEGER NOT NULL, freeze_price REAL, frozen_balance REAL, frozen_fee REAL, frozen_volume INTEGER,
  arriving INTEGER,
  PRIMARY KEY (account_key, order_id));
CREATE TABLE securities_trades (
  account_key TEXT NOT NULL, trade_id TEXT NOT NULL, user_id TEXT NOT NULL,
  exchange_id TEXT NOT NULL, instrument_id TEXT NOT NULL, order_id TEXT, exchange_trade_id TEXT,
  direction INTEGER, volume INTEGER, price REAL, fee REAL, trade_date_time INTEGER,
  PRIMARY KEY (account_key, trade_id));
)sql";

// The lots of every position side, oldest first within a side's lots of
// today (today 1) and older ones (today 0); side 0 is long, 1 short.
constexpr const char* kLotsTable = R"sql(
CREATE TABLE futures_position_lots (
  account_key TEXT NOT NULL, unit INTEGER NOT NULL, exchange_id TEXT NOT NULL, instrument_id TEXT NOT NULL,
  side INTEGER NOT NULL, today INTEGER NOT NULL, sequence INTEGER NOT NULL,
  volume INTEGER NOT NULL, open_price REAL, position_price REAL,
  PRIMARY KEY (account_key, unit, exchange_id, instrument_id, side, today, sequence));
)sql";

// Format 1 kept each position's lots as sums only: its files get the lot
// table, each side's today and older lots read as one lot at their average
// prices.
constexpr const char* kLotsFromFormat1 = R"sql(
INSERT INTO futures_position_lots
  SELECT account_key, unit, exchange_id, instrument_id, 0, 1, 0, long_today,
         long_today_open_amount / long_today, long_today_open_amount / long_today
  FROM futures_positions WHERE long_today > 0;
INSERT INTO futures_position_lots
  SELECT account_key, unit, exchange_id, instrument_id, 0, 0, 0, long_his,
         long_his_open_amount / long_his, long_his_position_amount / long_his
  FROM futures_positions WHERE long_his > 0;
INSERT INTO futures_position_lots
  SELECT account_key, unit, exchange_id, instrument_id, 1, 1, 0, short_today,
         short_today_open_amount / short_today, short_today_open_amount / short_today
  FROM futures_positions WHERE short_today > 0;
INSERT INTO futures_position_lots
  SELECT account_key, unit, exchange_id, instrument_id, 1, 0, 0, short_his,
         short_his_open_amount / short_his, short_his_position_amount / short_his
  FROM futures_positions WHERE short_his > 0;
PRAGMA user_version = 2;
)sql";

constexpr const char* kUnchanged = "文件未作改动";
// Said only by a process that converted the file itself: the file is no
// longer as it was, though every account in it is.
constexpr const char* kConverted = "文件已从旧格式 (版本 1) 转换为版本 2, 账户数据未变, 此外未作改动";

std::runtime_error Refused(const std::filesystem::path& path, const std::string& reason,
                           const char* what_changed = kUnchanged) {
  return std::runtime_error("模拟账户数据文件 " + path.string() + " 无法使用 (" + reason + "), " + what_changed +
                            "; 请移走或修复该文件后重试");
}

// A login on a clock behind the account, with both trading days.
std::string ClockBehindText(const std::string& account_key, int64_t account_day, const counter::TradingDay& clock,
                            const std::filesystem::path& path, const char* what_changed) {
  return "模拟账户 " + account_key + " 上次运行已到交易日 " + std::to_string(account_day) + ", 本机时钟的交易日是 " +
         clock.Text() + ", 早于上次运行; 登录被拒绝 (模拟账户数据文件 " + path.string() + "), " + what_changed +
         "; 请校正本机时钟 (或 _mock_date_time) 后再登录";
}

// Lock files are named by the account key in hex, so no key can reach
// outside their directory.
std::string HexOf(const std::string& text) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : text) {
    hex += kDigits[c >> 4];
    hex += kDigits[c & 15];
  }
  return hex;
}

}  // namespace

PaperAccountStore::PaperAccountStore(std::filesystem::path path) : path_(std::move(path)) {
  std::error_code error;
  bool exists = std::filesystem::exists(path_, error);
  // The accounts are the user's own: a new file is readable by its owner
  // only (SQLite gives its journal files the database's mode).
  if (!exists) {
    const int descriptor = ::open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (descriptor >= 0) {
      ::close(descriptor);
      exists = true;
    } else if (errno == EEXIST) {
      exists = true;  // another process made it in the meantime
    }
  }
  const bool new_file = !exists || std::filesystem::file_size(path_, error) == 0;
  try {
    db_ = std::make_unique<sqlite::Database>(path_.string(), !exists);
    CheckOrCreate(new_file);
  } catch (const sqlite::SqliteError& failure) {
    db_.reset();
    throw Refused(path_, failure.Reason());
  }
}

PaperAccountStore::~PaperAccountStore() {
  for (const auto& [name, descriptor] : locks_) ::close(descriptor);
}

void PaperAccountStore::CheckOrCreate(bool new_file) {
  // Reading the header is the first thing that touches the file: a file that
  // is not a database fails here, before anything could be written to it.
  const int64_t application_id = db_->QueryInteger("PRAGMA application_id");
  if (application_id != kApplicationId) {
    if (application_id != 0 || !new_file) throw Refused(path_, "不是 lxkit2 的模拟账户数据库");
    sqlite::Transaction transaction(*db_);
    // Another process may have made it in the meantime.
    if (db_->QueryInteger("PRAGMA application_id") != kApplicationId) {
      if (db_->QueryInteger("SELECT count(*) FROM sqlite_master") != 0) {
        throw Refused(path_, "不是 lxkit2 的模拟账户数据库");
      }
      db_->Execute(kSchema);
      db_->Execute(kLotsTable);
      db_->Execute("PRAGMA application_id = 1280856129");  // kApplicationId
      db_->Execute("PRAGMA user_version = 2");             // kFormatVersion
    }
    transaction.Commit();
  } else {
    const int64_t version = db_->QueryInteger("PRAGMA user_version");
    if (version != kFormatVersion && version != 1) {
      throw Refused(path_, "格式版本 " + std::to_string(version) + " 不受支持");
    }
    // The whole check, indexes against their tables included: a damaged
    // index passes the quick one, and a login would then find part of the
    // orders and write on top of them. The store is small.
    const std::string check = db_->QueryText("PRAGMA integrity_check(1)");
    if (check != "ok") throw Refused(path_, "数据库已损坏: " + check);
    // Converted at the first login it lets through: a login refused before
    // then (a clock behind the account) leaves the file as it was.
    format1_ = version == 1;
  }
  // WAL: a commit is one append to the log, readers never wait for a writer,
  // and a committed transaction survives the process being killed at any
  // point (NORMAL syncs at checkpoints; only a power cut could take the last
  // commits).
  if (db_->QueryText("PRAGMA journal_mode = WAL") != "wal") throw Refused(path_, "无法启用 WAL 日志");
  db_->Execute("PRAGMA synchronous = NORMAL");
  db_->Execute("PRAGMA foreign_keys = ON");
}

void PaperAccountStore::PrepareLogin(const char* accounts_table, const std::string& key,
                                     const counter::TradingDay& clock) {
  try {
    const std::string query = std::string("SELECT trading_day FROM ") + accounts_table + " WHERE account_key = ?";
    sqlite::Statement head(*db_, query.c_str());
    head.Bind(1, key);
    // The account's day is the one it has not settled yet: a process on an
    // earlier day would book that day's trades after the later day's, on
    // top of its settlement.
    if (head.Step() && head.Integer(0) > clock.date) {
      throw std::runtime_error(ClockBehindText(key, head.Integer(0), clock, path_, WhatChanged()));
    }
    if (format1_) MigrateFromFormat1();
  } catch (const sqlite::SqliteError& failure) {
    throw Refused(path_, failure.Reason(), WhatChanged());
  }
}

void PaperAccountStore::MigrateFromFormat1() {
  sqlite::Transaction transaction(*db_);
  // Another process may have done it in the meantime.
  if (db_->QueryInteger("PRAGMA user_version") != 1) {
    format1_ = false;
    return;  // nothing written: the transaction rolls back
  }
  // Looked over first: a refusal leaves the transaction, which has written
  // nothing yet, and the rollback leaves the file as it was.
  auto impossible = FindImpossibleFormat1Position(*db_);
  if (!impossible) impossible = FindImpossibleFormat1Funds(*db_);
  if (impossible) throw Refused(path_, "旧格式 (版本 1) 文件无法转换, " + *impossible);
  db_->Execute(kLotsTable);
  db_->Execute(kLotsFromFormat1);
  transaction.Commit();
  format1_ = false;
  converted_ = true;
}

const char* PaperAccountStore::WhatChanged() const { return converted_ ? kConverted : kUnchanged; }

std::runtime_error PaperAccountStore::Damaged(const std::string& reason) const {
  return Refused(path_, reason, WhatChanged());
}

void PaperAccountStore::Claim(const std::string& kind, const std::string& key) {
  const std::string name = kind + "-" + HexOf(key);
  if (locks_.count(name) != 0) return;
  const std::filesystem::path directory = path_.parent_path() / "paper_account_locks";
  std::filesystem::create_directories(directory);
  const std::filesystem::path lock_path = directory / (name + ".lock");
  const int descriptor = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (descriptor < 0) {
    throw std::runtime_error("无法打开模拟账户锁文件 " + lock_path.string() + ": " + std::strerror(errno));
  }
  if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
    const int reason = errno;
    char holder[32] = {};
    const ssize_t read = ::pread(descriptor, holder, sizeof holder - 1, 0);
    ::close(descriptor);
    if (reason == EWOULDBLOCK) {
      const std::string pid = read > 0 ? std::string(holder, static_cast<std::size_t>(read)) : std::string("?");
      throw std::runtime_error("模拟账户 " + key + " 已在另一个进程 (pid " + pid +
                               ") 中登录, 同一账户不能同时在两个进程中交易");
    }
    throw std::runtime_error("无法锁定模拟账户 " + key + ": " + std::strerror(reason));
  }
  const std::string pid = std::to_string(::getpid());
  if (::ftruncate(descriptor, 0) == 0) {
    [[maybe_unused]] const ssize_t written = ::pwrite(descriptor, pid.data(), pid.size(), 0);
  }
  locks_.emplace(name, descriptor);
}

void PaperAccountStore::Release(const std::string& kind, const std::string& key) {
  const auto lock = locks_.find(kind + "-" + HexOf(key));
  if (lock == locks_.end()) return;
  ::close(lock->second);  // the system drops the lock with the last descriptor
  locks_.erase(lock);
}

std::string SaveFailureReason(const std::exception& failure) {
  const auto* sqlite_failure = dynamic_cast<const sqlite::SqliteError*>(&failure);
  if (sqlite_failure == nullptr) return failure.what();
  switch (sqlite_failure->Code() & 0xff) {
    case SQLITE_FULL:
      return std::string("磁盘空间不足: ") + failure.what();
    case SQLITE_IOERR:
      return std::string("写入文件出错: ") + failure.what();
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return std::string("文件被另一个进程占用: ") + failure.what();
    default:
      return failure.what();
  }
}

std::string UnsavedCommandText(const std::string& account_key, const std::string& reason) {
  return "模拟账户 " + account_key + " 的变动未能写入磁盘 (" + reason + "), 本次操作未生效";
}

std::string UndoneStepText(const std::string& account_key, const std::string& reason) {
  return "模拟账户 " + account_key + " 的成交、撤单或日终结算未能写入磁盘 (" + reason +
         "), 已撤回未生效, 磁盘恢复可写后将重新进行";
}

std::shared_ptr<PaperAccountStore> OpenUserPaperAccountStore() {
  static std::mutex mutex;
  static std::map<std::filesystem::path, std::weak_ptr<PaperAccountStore>> opened;  // by path
  std::lock_guard lock(mutex);
  const std::filesystem::path path = net::DataDirectory() / kPaperAccountFileName;
  if (auto store = opened[path].lock()) return store;
  auto store = std::make_shared<PaperAccountStore>(path);
  opened[path] = store;
  return store;
}

}  // namespace gxlib::paper

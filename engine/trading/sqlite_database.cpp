/*
 * Wraps an SQLite connection, its prepared statements and its transactions, turning every failing
 * result into a SqliteError with the file's path and result code. Statements prepared on a
 * Database report errors through its Fail. A Transaction begins on the Database and rolls back in
 * its destructor unless Commit succeeded.
 */
#include "sqlite_database.h"

#include <sqlite3.h>

#include <cmath>
#include <limits>

#include "../market/data_file.h"

namespace gxlib::sqlite {

bool SqliteError::IsDamage() const {
  // Extended result codes are switched on at open, so the low byte gives the primary code.
  const int primary = code_ & 0xff;
  return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

Database::Database(const std::string& path, bool create, int busy_ms) : path_(path) {
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (create ? SQLITE_OPEN_CREATE : 0);
  const int code = sqlite3_open_v2(path.c_str(), &handle_, flags, nullptr);
  // The open may still allocate a handle on failure; the destructor never runs after a constructor
  // throws, so it is closed here.
  if (code != SQLITE_OK) {
    const std::string text = handle_ != nullptr ? sqlite3_errmsg(handle_) : sqlite3_errstr(code);
    sqlite3_close(handle_);
    handle_ = nullptr;
    throw SqliteError(path, text, code);
  }
  sqlite3_extended_result_codes(handle_, 1);
  sqlite3_busy_timeout(handle_, busy_ms);
}

Database::~Database() { sqlite3_close(handle_); }

void Database::Fail(const std::string& what, int code) const {
  throw SqliteError(path_, what + ": " + sqlite3_errmsg(handle_), code);
}

void Database::Execute(const char* sql) {
  char* message = nullptr;
  const int code = sqlite3_exec(handle_, sql, nullptr, nullptr, &message);
  if (code != SQLITE_OK) {
    // SQLite allocates this message, so it must be freed with sqlite3_free before throwing.
    const std::string text = message != nullptr ? message : sqlite3_errstr(code);
    sqlite3_free(message);
    throw SqliteError(path_, text, code);
  }
}

int64_t Database::QueryInteger(const char* sql) {
  Statement statement(*this, sql);
  // No row yields 0, as QueryText yields an empty string.
  return statement.Step() ? statement.Integer(0) : 0;
}

std::string Database::QueryText(const char* sql) {
  Statement statement(*this, sql);
  return statement.Step() ? statement.Text(0) : std::string();
}

Statement::Statement(Database& db, const char* sql) : db_(db) {
  const int code = sqlite3_prepare_v2(db.Handle(), sql, -1, &handle_, nullptr);
  if (code != SQLITE_OK) db.Fail("prepare", code);
}

Statement::~Statement() { sqlite3_finalize(handle_); }

Statement& Statement::Bind(int index, int64_t value) {
  const int code = sqlite3_bind_int64(handle_, index, value);
  if (code != SQLITE_OK) db_.Fail("bind", code);
  return *this;
}

Statement& Statement::Bind(int index, double value) {
  const int code = std::isnan(value) ? sqlite3_bind_null(handle_, index) : sqlite3_bind_double(handle_, index, value);
  if (code != SQLITE_OK) db_.Fail("bind", code);
  return *this;
}

Statement& Statement::Bind(int index, std::string_view value) {
  const int code =
      sqlite3_bind_text64(handle_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  if (code != SQLITE_OK) db_.Fail("bind", code);
  return *this;
}

bool Statement::Step() {
  const int code = sqlite3_step(handle_);
  if (code == SQLITE_ROW) return true;
  if (code == SQLITE_DONE) return false;
  // Reset before throwing, so a statement kept for reuse starts afresh at its next Step.
  sqlite3_reset(handle_);
  db_.Fail("step", code);
}

void Statement::Run() {
  while (Step()) {
  }
  // Reset also clears the bindings, so every parameter must be bound again before the next run.
  Reset();
}

void Statement::Reset() {
  sqlite3_reset(handle_);
  sqlite3_clear_bindings(handle_);
}

int64_t Statement::Integer(int column) const { return sqlite3_column_int64(handle_, column); }

double Statement::Double(int column) const {
  if (sqlite3_column_type(handle_, column) == SQLITE_NULL) return std::numeric_limits<double>::quiet_NaN();
  return sqlite3_column_double(handle_, column);
}

std::string Statement::Text(int column) const {
  const auto* text = sqlite3_column_text(handle_, column);
  // A NULL column reads as an empty string.
  if (text == nullptr) return std::string();
  const auto size = static_cast<std::size_t>(sqlite3_column_bytes(handle_, column));
  std::string value(reinterpret_cast<const char*>(text), size);
  // Every text we write is UTF-8 without NUL: anything else was damaged on
  // disk, and must not reach a record, whose readers decode it strictly.
  if (value.find('\0') != std::string::npos || market::FirstInvalidUtf8Line(value) != 0) {
    const char* name = sqlite3_column_name(handle_, column);
    throw SqliteError(db_.Path(), std::string("字段 ") + (name != nullptr ? name : "?") + " 的文本已损坏",
                      SQLITE_CORRUPT);
  }
  return value;
}

// IMMEDIATE takes the write lock at once, waiting up to the connection's busy timeout.
Transaction::Transaction(Database& db) : db_(db) { db_.Execute("BEGIN IMMEDIATE"); }

Transaction::~Transaction() {
  // A destructor must not throw, so the rollback's result is ignored.
  if (open_) sqlite3_exec(db_.Handle(), "ROLLBACK", nullptr, nullptr, nullptr);
}

void Transaction::Commit() {
  db_.Execute("COMMIT");
  // Cleared only after COMMIT succeeds: a COMMIT that throws leaves the destructor to roll back.
  open_ = false;
}

}  // namespace gxlib::sqlite

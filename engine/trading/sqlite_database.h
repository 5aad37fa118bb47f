#pragma once
// A thin owner of an SQLite connection and its prepared statements. Every
// value reaches SQL through a bound parameter; statement texts are constants
// of the code that uses them. Errors throw SqliteError with SQLite's own
// message and the file's path.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace gxlib::sqlite {

class SqliteError : public std::runtime_error {
 public:
  SqliteError(const std::string& path, const std::string& reason, int code)
      : std::runtime_error(path + ": " + reason), reason_(reason), code_(code) {}
  // SQLite's own message, without the path.
  const std::string& Reason() const { return reason_; }
  int Code() const { return code_; }
  // Whether the file itself is damaged (not a failure to write it).
  bool IsDamage() const;

 private:
  std::string reason_;
  int code_;
};

class Statement;

class Database {
 public:
  // Opens (never creates) an existing file, or creates a new one when
  // `create` is set. The connection waits up to `busy_ms` for another
  // process's write lock.
  Database(const std::string& path, bool create, int busy_ms = 5000);
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  const std::string& Path() const { return path_; }
  // Runs constant SQL without parameters (pragmas, schema).
  void Execute(const char* sql);
  int64_t QueryInteger(const char* sql);
  std::string QueryText(const char* sql);
  [[noreturn]] void Fail(const std::string& what, int code) const;
  sqlite3* Handle() const { return handle_; }

 private:
  std::string path_;
  sqlite3* handle_ = nullptr;
};

class Statement {
 public:
  Statement(Database& db, const char* sql);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Parameters are numbered from 1. A NaN is stored as NULL by SQLite, and
  // Double reads a NULL back as NaN, so "no price" survives a round trip.
  Statement& Bind(int index, int64_t value);
  Statement& Bind(int index, double value);
  Statement& Bind(int index, std::string_view value);
  // True while a row is there to read; false when done.
  bool Step();
  // Runs a statement that returns no rows, then readies it for the next use.
  void Run();
  void Reset();

  int64_t Integer(int column) const;
  double Double(int column) const;
  // Throws SqliteError (SQLITE_CORRUPT) for a text that is not UTF-8 or
  // holds a NUL: what this code writes never does.
  std::string Text(int column) const;

 private:
  Database& db_;
  sqlite3_stmt* handle_ = nullptr;
};

// BEGIN IMMEDIATE ... COMMIT; rolled back when left without Commit.
class Transaction {
 public:
  explicit Transaction(Database& db);
  ~Transaction();
  void Commit();

 private:
  Database& db_;
  bool open_ = true;
};

}  // namespace gxlib::sqlite

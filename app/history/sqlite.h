#pragma once
// A thin RAII layer over the SQLite C library: a connection, a prepared statement with bound
// parameters, and a transaction that rolls back unless committed. Failures throw sqlite::Error
// with the library's message. SQL text is always a constant; values only ever travel as bindings.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace oq::sqlite {

class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Database {
 public:
  // readOnly never writes the file nor its write-ahead log, and leaves the log's companions where
  // they are when it closes. readOnlyImmutable also takes no locks and ignores any log: for a file
  // in a folder this user cannot write to, which nobody else is writing either.
  enum class Mode { readWrite, readWriteCreate, readOnly, readOnlyImmutable };
  Database(const std::string& path, Mode mode);
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // Runs one or more constant statements that take no parameters.
  void exec(const char* sql);
  // The first column of the first row as text, or absent when there is no row.
  std::optional<std::string> queryText(const char* sql);
  sqlite3* handle() const { return db_; }
  [[noreturn]] void fail() const;

 private:
  sqlite3* db_ = nullptr;
};

class Statement {
 public:
  Statement(Database& db, std::string_view sql);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& bind(int index, int64_t value);
  Statement& bind(int index, std::string_view value);
  Statement& bind(int index, const std::string& value) { return bind(index, std::string_view(value)); }
  Statement& bind(int index, const char* value) { return bind(index, std::string_view(value)); }
  Statement& bind(int index, const std::optional<std::string>& value);
  // Binds text the statement reads in place: it must stay unchanged until the statement is reset.
  Statement& bindKept(int index, std::string_view value);
  Statement& bindKept(int index, const std::optional<std::string>& value);
  // Binds the values to parameters 1, 2, … in order.
  template <class... Values>
  Statement& bindAll(const Values&... values) {
    int index = 0;
    (bind(++index, values), ...);
    return *this;
  }

  // Steps once: true when a row is ready.
  bool step();
  // Steps to the end, then resets the statement so it can be bound and run again.
  void run();
  void reset();

  int64_t integer(int column) const;
  std::string text(int column) const;
  std::optional<std::string> optionalText(int column) const;
  // The column's text in place, valid until the next step or reset; absent for NULL.
  std::optional<std::string_view> textView(int column) const;

 private:
  Database& db_;
  sqlite3_stmt* stmt_ = nullptr;
};

// BEGIN on construction; ROLLBACK on destruction unless commit() succeeded.
class Transaction {
 public:
  explicit Transaction(Database& db);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  void commit();

 private:
  Database& db_;
  bool open_ = true;
};

}  // namespace oq::sqlite

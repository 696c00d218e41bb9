/*
 * Wraps the SQLite C library in three RAII types: Database opens a connection in one of four
 * modes, Statement prepares one SQL text against it and binds, steps and reads columns, and
 * Transaction issues BEGIN and, unless commit ran, ROLLBACK. Statements and transactions keep a
 * reference to their Database, so the connection must outlive them. Every failing call throws
 * sqlite::Error with the library's message, except the rollback in Transaction's destructor, which
 * cannot throw.
 */
#include "history/sqlite.h"

#include <sqlite3.h>

#include <cctype>

namespace oq::sqlite {
namespace {

// The path as a file URI's path: every byte but unreserved ones and "/" percent-encoded.
std::string uriPath(const std::string& path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    // Any other byte would be read as URI syntax or be ambiguous, so it is percent-encoded: a
    // space becomes "%20" and "%" becomes "%25".
    if (std::isalnum(byte) != 0 || c == '/' || c == '.' || c == '_' || c == '-' || c == '~') {
      out += c;
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    }
  }
  return out;
}

}  // namespace

Database::Database(const std::string& path, Mode mode) {
  int flags = SQLITE_OPEN_READWRITE;
  std::string name = path;
  switch (mode) {
    case Mode::readWrite: break;
    case Mode::readWriteCreate: flags |= SQLITE_OPEN_CREATE; break;
    // The flags are replaced, not extended, so READWRITE is dropped.
    case Mode::readOnly: flags = SQLITE_OPEN_READONLY; break;
    case Mode::readOnlyImmutable:
      flags = SQLITE_OPEN_READONLY | SQLITE_OPEN_URI;
      // The immutable parameter is only read from a URI name, which is why the path is encoded and
      // SQLITE_OPEN_URI is set.
      name = "file:" + uriPath(path) + "?immutable=1";
      break;
  }
  const int rc = sqlite3_open_v2(name.c_str(), &db_, flags, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open can still hand back a handle whose message says more than the bare code;
    // either way the handle is closed and db_ left null before throwing.
    const std::string message = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
    sqlite3_close(db_);
    db_ = nullptr;
    throw Error(message);
  }
  // Extended codes make the reported errors more precise than the primary codes.
  sqlite3_extended_result_codes(db_, 1);
}

Database::~Database() { sqlite3_close(db_); }

void Database::fail() const { throw Error(sqlite3_errmsg(db_)); }

void Database::exec(const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) != SQLITE_OK) {
    // The message sqlite3_exec allocated is preferred; it must be released with sqlite3_free, not
    // delete.
    const std::string text = message ? message : sqlite3_errmsg(db_);
    sqlite3_free(message);
    throw Error(text);
  }
}

std::optional<std::string> Database::queryText(const char* sql) {
  Statement statement(*this, sql);
  if (!statement.step()) return std::nullopt;
  return statement.text(0);
}

Statement::Statement(Database& db, std::string_view sql) : db_(db) {
  // The length is passed, so the SQL text need not be null-terminated.
  if (sqlite3_prepare_v2(db.handle(), sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr) != SQLITE_OK) {
    db.fail();
  }
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

Statement& Statement::bind(int index, int64_t value) {
  if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) db_.fail();
  return *this;
}

Statement& Statement::bind(int index, std::string_view value) {
  // SQLITE_TRANSIENT makes SQLite copy the text, so the caller's string may go away right after
  // the call.
  if (sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8) != SQLITE_OK) {
    db_.fail();
  }
  return *this;
}

Statement& Statement::bind(int index, const std::optional<std::string>& value) {
  if (value) return bind(index, std::string_view(*value));
  if (sqlite3_bind_null(stmt_, index) != SQLITE_OK) db_.fail();
  return *this;
}

Statement& Statement::bindKept(int index, std::string_view value) {
  // SQLITE_STATIC binds without copying, which is why the text must stay unchanged until reset.
  if (sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_STATIC, SQLITE_UTF8) != SQLITE_OK) db_.fail();
  return *this;
}

Statement& Statement::bindKept(int index, const std::optional<std::string>& value) {
  if (value) return bindKept(index, std::string_view(*value));
  if (sqlite3_bind_null(stmt_, index) != SQLITE_OK) db_.fail();
  return *this;
}

bool Statement::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // The message is read first; the reset afterwards leaves the statement ready to be bound and
  // stepped again.
  const std::string message = sqlite3_errmsg(db_.handle());
  sqlite3_reset(stmt_);
  throw Error(message);
}

void Statement::run() {
  while (step()) {
  }
  reset();
}

void Statement::reset() {
  sqlite3_reset(stmt_);
  // Clearing the bindings sets every parameter to NULL, so a later run cannot pick up a value from
  // the previous one.
  sqlite3_clear_bindings(stmt_);
}

int64_t Statement::integer(int column) const { return sqlite3_column_int64(stmt_, column); }

std::string Statement::text(int column) const {
  const auto* data = sqlite3_column_text(stmt_, column);
  const int size = sqlite3_column_bytes(stmt_, column);
  // A NULL column gives an empty string here; optionalText tells the two apart.
  return data ? std::string(reinterpret_cast<const char*>(data), static_cast<size_t>(size)) : std::string();
}

std::optional<std::string_view> Statement::textView(int column) const {
  const auto* data = sqlite3_column_text(stmt_, column);
  if (data == nullptr) return std::nullopt;  // NULL (or out of memory, which SQLite reports on the next step)
  return std::string_view(reinterpret_cast<const char*>(data), static_cast<size_t>(sqlite3_column_bytes(stmt_, column)));
}

std::optional<std::string> Statement::optionalText(int column) const {
  if (sqlite3_column_type(stmt_, column) == SQLITE_NULL) return std::nullopt;
  return text(column);
}

Transaction::Transaction(Database& db) : db_(db) { db_.exec("BEGIN"); }

Transaction::~Transaction() {
  // A destructor cannot throw, so the rollback's result is ignored.
  if (open_) sqlite3_exec(db_.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
}

void Transaction::commit() {
  db_.exec("COMMIT");
  // open_ is cleared only after COMMIT succeeded; if COMMIT throws, the destructor still rolls
  // back.
  open_ = false;
}

}  // namespace oq::sqlite

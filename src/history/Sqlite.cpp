/*
 * Wraps a SQLite connection, its statements and a write transaction so that each is released by
 * its destructor and errors arrive as exceptions. A Db prepares statements, which are bound,
 * stepped and read column by column; a Transaction brackets several of them. Statements and
 * transactions hold plain pointers or references to the connection, so they must be gone before it
 * is.
 */
#include "history/Sqlite.h"

#include "lang/Exception.h"

namespace Sqlite {

namespace {

[[noreturn]] void fail(sqlite3* db, const char* what)
{
    throw Exception("history: %s: %s", what, db != nullptr ? sqlite3_errmsg(db) : "out of memory");
}

}  // namespace

Db::Db(const std::string& path, int busyTimeoutMs)
{
    // NOMUTEX leaves out SQLite's own locking of the connection, so one connection must not be
    // used by two threads at once.
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
    if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
        // The message belongs to the handle, so it is copied before the close. A failed open
        // usually still leaves a handle to be closed.
        std::string message = db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory";
        sqlite3_close(db_);
        db_ = nullptr;
        throw Exception("history: cannot open %s: %s", path.c_str(), message.c_str());
    }
    sqlite3_busy_timeout(db_, busyTimeoutMs);
    sqlite3_extended_result_codes(db_, 1);
    try {
        // journal_mode answers with a row; the mode stays with the file.
        Statement wal(db_, "PRAGMA journal_mode=WAL");
        wal.step();
        exec("PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON");
    } catch (...) {
        // The destructor does not run when a constructor throws, so the connection is closed here.
        // By now the statement above has been finalized; an open one would make sqlite3_close
        // refuse.
        sqlite3_close(db_);
        db_ = nullptr;
        throw;
    }
}

Db::~Db() { sqlite3_close(db_); }

void Db::exec(const char* sql)
{
    char* message = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        // The message is SQLite's allocation: it is copied first, then freed, and only then does
        // the throw leave.
        std::string text = message != nullptr ? message : sqlite3_errmsg(db_);
        sqlite3_free(message);
        throw Exception("history: %s", text.c_str());
    }
}

Statement Db::prepare(const char* sql) { return Statement(db_, sql); }

long long Db::lastInsertId() const { return sqlite3_last_insert_rowid(db_); }

int Db::changes() const { return sqlite3_changes(db_); }

Statement::Statement(sqlite3* db, const char* sql) : db_(db)
{
    if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK)
        fail(db, "prepare");
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

// Finalizing a null statement does nothing, so the emptied source can be destroyed without harm to
// the moved one.
Statement::Statement(Statement&& other) noexcept : db_(other.db_), stmt_(other.stmt_) { other.stmt_ = nullptr; }

Statement& Statement::bind(int index, long long value)
{
    if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK)
        fail(db_, "bind");
    return *this;
}

Statement& Statement::bind(int index, std::string_view text)
{
    // SQLITE_TRANSIENT makes SQLite copy the text at once, so the caller's string may be gone
    // before step(). The length is passed, so the view needs no terminating zero.
    if (sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT) != SQLITE_OK)
        fail(db_, "bind");
    return *this;
}

Statement& Statement::bindNull(int index)
{
    if (sqlite3_bind_null(stmt_, index) != SQLITE_OK)
        fail(db_, "bind");
    return *this;
}

Statement& Statement::bind(int index, const std::optional<long long>& value)
{
    return value ? bind(index, *value) : bindNull(index);
}

bool Statement::step()
{
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    fail(db_, "step");
}

void Statement::run()
{
    while (step()) {
    }
}

void Statement::reset()
{
    // The return value is ignored because it only repeats the last step's error, which step() has
    // thrown already. Cleared parameters read as NULL until they are bound again.
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
}

long long Statement::integer(int column) const { return sqlite3_column_int64(stmt_, column); }

std::string Statement::text(int column) const
{
    const unsigned char* text = sqlite3_column_text(stmt_, column);
    // NULL and an empty text both come back as an empty string; isNull() tells them apart.
    if (text == nullptr)
        return {};
    // The byte count is asked for after the text, since fetching the text may convert the value
    // and change its length.
    return std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(sqlite3_column_bytes(stmt_, column)));
}

bool Statement::isNull(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

Transaction::Transaction(Db& db) : db_(db) { db_.exec("BEGIN IMMEDIATE"); }

Transaction::~Transaction()
{
    // Calls SQLite directly and ignores the result: Db::exec() could throw, and a destructor that
    // runs while an exception unwinds must not.
    if (!done_)
        sqlite3_exec(db_.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
}

void Transaction::commit()
{
    db_.exec("COMMIT");
    // Set only once COMMIT has worked; if it throws, the destructor still rolls back.
    done_ = true;
}

}  // namespace Sqlite

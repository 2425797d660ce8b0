#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// A thin owner of one SQLite connection and its prepared statements. Every failure
// throws Exception "history: <what>: <sqlite's message>".
namespace Sqlite {

class Statement;

class Db {
public:
    // Opens (creating) the file in WAL mode with a busy timeout, so that writers of
    // several connections wait for each other instead of failing. Throws
    // "history: cannot open <path>: ...".
    Db(const std::string& path, int busyTimeoutMs);
    ~Db();
    Db(const Db&) = delete;
    Db& operator=(const Db&) = delete;

    // Runs statements without results. Throws on failure.
    void exec(const char* sql);
    Statement prepare(const char* sql);
    long long lastInsertId() const;
    int changes() const;
    sqlite3* handle() const { return db_; }

private:
    sqlite3* db_ = nullptr;
};

class Statement {
public:
    Statement(sqlite3* db, const char* sql);
    ~Statement();
    Statement(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // Parameters count from 1.
    Statement& bind(int index, long long value);
    Statement& bind(int index, std::string_view text);
    Statement& bind(int index, const char* text) { return bind(index, std::string_view(text)); }
    Statement& bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
    Statement& bindNull(int index);
    Statement& bind(int index, const std::optional<long long>& value);

    // True while there is a row to read. Throws on failure.
    bool step();
    // Runs a statement that yields no rows.
    void run();
    void reset();

    long long integer(int column) const;
    std::string text(int column) const;
    bool isNull(int column) const;

private:
    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
};

// BEGIN IMMEDIATE ... COMMIT, rolled back when it is left by an exception. Taking the
// write lock at the start lets the busy timeout wait for it; a deferred transaction
// that reads first could only fail when it later wants to write.
class Transaction {
public:
    explicit Transaction(Db& db);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    void commit();

private:
    Db& db_;
    bool done_ = false;
};

}  // namespace Sqlite

#pragma once

namespace Sqlite {
class Db;
}

// The history's tables and the steps that bring an older file up to date. The
// version lives in the file's user_version; step n takes a file from version n - 1
// to n, inside one transaction, so that a file is never left between two versions.
namespace HistorySchema {

constexpr int currentVersion = 3;

// Brings the file to the given version (the current one unless a test asks for an
// older one). Throws "history: <path> has schema version N, newer than this program
// knows (M)" for a file written by a newer program, and SQLite's failures.
void migrate(Sqlite::Db& db, int targetVersion = currentVersion);
int version(Sqlite::Db& db);

}  // namespace HistorySchema

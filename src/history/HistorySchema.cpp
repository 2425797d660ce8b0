#include "history/HistorySchema.h"

#include "history/Sqlite.h"
#include "lang/Exception.h"

namespace HistorySchema {

namespace {

// One entry per version; never edit a step that has shipped, add the next one.
const char* const steps[] = {
    // 1: jobs and the manifests of data burns.
    "CREATE TABLE jobs("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " kind TEXT NOT NULL,"
    " state TEXT NOT NULL DEFAULT 'running',"
    " user TEXT NOT NULL DEFAULT '',"
    " client_tag TEXT NOT NULL DEFAULT '',"
    " peer TEXT NOT NULL DEFAULT '',"
    " session TEXT NOT NULL DEFAULT '',"
    " medium_type TEXT NOT NULL DEFAULT '',"
    " atip_manufacturer TEXT NOT NULL DEFAULT '',"
    " capacity_blocks INTEGER,"
    " disc_id TEXT NOT NULL DEFAULT '',"
    " volume_id TEXT NOT NULL DEFAULT '',"
    " writer TEXT NOT NULL DEFAULT '',"
    " reader TEXT NOT NULL DEFAULT '',"
    " options TEXT NOT NULL DEFAULT '',"
    " requested INTEGER,"
    " started INTEGER,"
    " ended INTEGER,"
    " bytes INTEGER NOT NULL DEFAULT 0,"
    " copies INTEGER NOT NULL DEFAULT 1,"
    " result TEXT NOT NULL DEFAULT '');"
    "CREATE INDEX jobs_user ON jobs(user, id);"
    "CREATE TABLE manifest_files("
    " job_id INTEGER NOT NULL REFERENCES jobs(id) ON DELETE CASCADE,"
    " path TEXT NOT NULL,"
    " size INTEGER NOT NULL,"
    " sha256 TEXT NOT NULL,"
    " PRIMARY KEY(job_id, path)) WITHOUT ROWID;",

    // 2: drive health, the check jobs' reference, where a manifest went.
    "ALTER TABLE jobs ADD COLUMN manifest_on_disc INTEGER NOT NULL DEFAULT 0;"
    "ALTER TABLE jobs ADD COLUMN checked_job INTEGER;"
    "ALTER TABLE jobs ADD COLUMN verify_failed INTEGER NOT NULL DEFAULT 0;"
    "CREATE INDEX jobs_writer ON jobs(writer, id);"
    "CREATE INDEX jobs_volume ON jobs(volume_id, id);"
    "CREATE TABLE drives("
    " name TEXT PRIMARY KEY,"
    " role TEXT NOT NULL,"
    " jobs INTEGER NOT NULL DEFAULT 0,"
    " failures INTEGER NOT NULL DEFAULT 0,"
    " verify_failures INTEGER NOT NULL DEFAULT 0,"
    " bytes_written INTEGER NOT NULL DEFAULT 0,"
    " last_error TEXT NOT NULL DEFAULT '',"
    " last_error_time INTEGER,"
    " last_success INTEGER);",

    // 3: whether a job got as far as its drive (a job that never had a disc says
    // nothing about the drive's health).
    "ALTER TABLE jobs ADD COLUMN drive_used INTEGER NOT NULL DEFAULT 1;",
};

static_assert(sizeof steps / sizeof steps[0] == currentVersion);

}  // namespace

int version(Sqlite::Db& db)
{
    Sqlite::Statement query = db.prepare("PRAGMA user_version");
    query.step();
    return static_cast<int>(query.integer(0));
}

void migrate(Sqlite::Db& db, int targetVersion)
{
    Sqlite::Transaction transaction(db);
    int have = version(db);
    if (have > currentVersion)
        throw Exception("history: %s has schema version %d, newer than this program knows (%d)",
                        sqlite3_db_filename(db.handle(), "main"), have, currentVersion);
    for (int next = have + 1; next <= targetVersion; ++next) {
        db.exec(steps[next - 1]);
        std::string pragma = "PRAGMA user_version=" + std::to_string(next);
        db.exec(pragma.c_str());
    }
    transaction.commit();
}

}  // namespace HistorySchema

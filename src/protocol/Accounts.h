#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "lang/String.h"

// The accounts of the writer protocol: one text file (the configuration's
// accountsFile), one account per line "ID:hash:e-mail", where a ":" (and a line end)
// given in a field is stored as "_". Only password hashes are stored. Lines that
// are not accounts, comment lines ("#...") above all, survive every rewrite.
//
// One object per process; its mutex is held for the whole of every operation, so
// that two new accounts never take the same ID and a rewrite never meets an append.
// The file's path is taken from the configuration at each operation.
class Accounts {
public:
    // Created on first use; it holds no state besides its lock.
    static Accounts& get();

    struct Entry {
        String hash;
        String eMail;
    };

    // Appends the account. A missing file counts as empty and is created.
    // Throws "ID already in use.", "Cannot open <file>." (unreadable file),
    // "Cannot write to the accounts file.".
    void add(const String& id, const String& hash, const String& eMail);
    // Returns when the account exists with this hash. Throws "Unknown user.",
    // "Invalid password.", "Cannot open <file>." (also for a missing file).
    void login(const String& id, const String& hash);
    // Stores a new hash, keeping the e-mail address; an unknown ID changes nothing.
    // Throws as getByID and rewrite.
    void changePassword(const String& id, const String& newHash);
    // Deletes the account's line. Throws as rewrite.
    void remove(const String& id);

    // The account's e-mail address; nullopt for an unknown ID, a missing or unreadable
    // file, or an empty address. Never throws.
    std::optional<String> eMailOf(const String& id);

    // The stored form of a field: ":" and LF become "_".
    static String sanitize(const String& field);

    // A user ID that newAccount may create. Throws "reserved user name" for the names
    // of the daemon's own files beside the user folders, "invalid user name" for IDs
    // that would not name a folder of their own or that the session names cannot hold,
    // "user name too long (at most 63 characters)" beyond maxIDLength.
    static void checkNewID(const String& id);
    static constexpr std::size_t maxIDLength = 63;

private:
    // The callers of these hold mutex_.
    // The account's fields, nullopt when the ID is not in the file. A missing file is
    // empty when missingIsEmpty, else "Cannot open <file>.".
    std::optional<Entry> getByID(const String& path, const String& id, bool missingIsEmpty);
    // Copies the file through "<file>.new", writing replacement instead of every account
    // line of the ID, and renames the copy over the file. On any failure the copy is
    // deleted and the file stays as it was. Throws "Cannot open <file>.",
    // "Cannot create <file>.", "Cannot write to the accounts file.".
    void rewrite(const String& path, const String& id, const std::string& replacement);

    std::mutex mutex_;
};

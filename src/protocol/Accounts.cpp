/*
 * Keeps user accounts in a text file with one "id:hash:mail" line each, read anew for every
 * request, so nothing is cached between calls. Methods that use the file take mutex_ first, pass
 * the ID through sanitize, and then look it up with getByID or replace its line with rewrite.
 * Those two helpers take no lock themselves and rely on the caller holding it. Failures are
 * reported as Exception, except in eMailOf.
 */
#include "protocol/Accounts.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "config/Config.h"
#include "io/Sys.h"
#include "lang/Exception.h"
#include "lang/Log.h"

namespace {

// The widths 1023 in the sscanf formats below and the pieceSize + 1 arrays, with room for the
// closing NUL, depend on this value; change them together.
constexpr int pieceSize = 1023;

// The next line of the file, in pieces of at most pieceSize bytes (the LF included
// when it falls into the piece). False at the end of the file.
bool readPiece(FILE* file, std::string& piece)
{
    piece.clear();
    int c;
    // The size is tested before getc, so a full piece does not swallow a character that belongs to
    // the next one. c is an int to keep EOF distinct from every byte value.
    while (static_cast<int>(piece.size()) < pieceSize && (c = std::getc(file)) != EOF) {
        piece += static_cast<char>(c);
        if (c == '\n')
            break;
    }
    return !piece.empty();
}

}  // namespace

Accounts& Accounts::get()
{
    // Created on the first call; the language makes this initialisation thread-safe.
    static Accounts accounts;
    return accounts;
}

// Replaces the two characters that structure the file, so a field cannot add a column or a line:
// "a:b" becomes "a_b". Stored and looked-up values must both pass through here to match.
String Accounts::sanitize(const String& field)
{
    std::string text = field.str();
    for (char& c : text) {
        if (c == ':' || c == '\n')
            c = '_';
    }
    return String(std::move(text));
}

// Returns normally only for an acceptable ID. add does not repeat these checks, so they must be
// made before it.
void Accounts::checkNewID(const String& id)
{
    static const char* const reserved[] = {"CDinfos", "archive", "bin",      "connects", "lineStr",
                                           "log",     "projects", "sessions", "vlog"};
    for (const char* name : reserved) {
        if (id == name)
            throw Exception("reserved user name");
    }
    if (id.indexOf(".log") >= 0 || id.indexOf(".vlog") >= 0)
        throw Exception("reserved user name");
    // "." and "" would name the folder of all users instead of one of their own.
    if (id.isEmpty() || id == "." || id.indexOf('-') >= 0 || id.indexOf(':') >= 0 || id.indexOf('/') >= 0
        || id.indexOf('\\') >= 0 || id.indexOf("..") >= 0)
        throw Exception("invalid user name");
    // Every session folder name of such an ID keeps the whole ID.
    if (id.str().size() > maxIDLength)
        throw Exception("user name too long (at most %d characters)", static_cast<int>(maxIDLength));
}

std::optional<Accounts::Entry> Accounts::getByID(const String& path, const String& id, bool missingIsEmpty)
{
    Sys::File file = Sys::tryFopen(path.c_str(), "r");
    if (!file) {
        // Only a file that does not exist counts as empty; one that cannot be opened for another
        // reason still throws.
        if (missingIsEmpty && errno == ENOENT)
            return std::nullopt;
        throw Exception("Cannot open %s.", path.c_str());
    }
    std::string piece;
    char name[pieceSize + 1];
    char hash[pieceSize + 1];
    char eMail[pieceSize + 1];
    while (readPiece(file.get(), piece)) {
        // "bob:h1:m1" yields name "bob", hash "h1" and mail "m1". The first line with a matching
        // ID wins.
        if (std::sscanf(piece.c_str(), "%1023[^:]:%1023[^:]:%1023[^:\n]", name, hash, eMail) == 3 && id == name)
            return Entry{hash, eMail};
    }
    return std::nullopt;
}

std::optional<String> Accounts::eMailOf(const String& id)
{
    std::lock_guard<std::mutex> guard(mutex_);
    try {
        // An unreadable file and an unknown ID both end as no address.
        std::optional<Entry> entry = getByID(Config::get().accountsFile, sanitize(id), true);
        if (entry && !entry->eMail.isEmpty())
            return entry->eMail;
    } catch (const Exception&) {
    }
    return std::nullopt;
}

void Accounts::add(const String& id, const String& hash, const String& eMail)
{
    // Held from the lookup to the append, so that two threads cannot both find the ID free and add
    // it.
    std::lock_guard<std::mutex> guard(mutex_);
    const String path = Config::get().accountsFile;
    const String name = sanitize(id);
    if (getByID(path, name, true))
        throw Exception("ID already in use.");
    std::string line = name.str() + ":" + sanitize(hash).str() + ":" + sanitize(eMail).str() + "\n";
    // The mode applies only when this call creates the file.
    Fd file = Sys::tryOpen(path.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0600);
    if (!file)
        throw Exception("Cannot write to the accounts file.");
    try {
        Sys::writeAll(file.get(), line.data(), line.size());
    } catch (const Exception&) {
        throw Exception("Cannot write to the accounts file.");
    }
    // Closed explicitly because some write errors are reported only at this point.
    if (file.close() != 0)
        throw Exception("Cannot write to the accounts file.");
}

void Accounts::login(const String& id, const String& hash)
{
    std::lock_guard<std::mutex> guard(mutex_);
    // Here a missing file is an error of its own, not an unknown user.
    std::optional<Entry> entry = getByID(Config::get().accountsFile, sanitize(id), false);
    if (!entry)
        throw Exception("Unknown user.");
    if (!(entry->hash == sanitize(hash)))
        throw Exception("Invalid password.");
}

void Accounts::changePassword(const String& id, const String& newHash)
{
    std::lock_guard<std::mutex> guard(mutex_);
    const String path = Config::get().accountsFile;
    const String name = sanitize(id);
    std::optional<Entry> entry = getByID(path, name, false);
    // An unknown ID is ignored without an error.
    if (!entry)
        return;
    // The mail field was scanned up to ":" or LF, so it can go back unsanitized.
    rewrite(path, name, name.str() + ":" + sanitize(newHash).str() + ":" + entry->eMail.str() + "\n");
}

void Accounts::remove(const String& id)
{
    std::lock_guard<std::mutex> guard(mutex_);
    // An empty replacement writes nothing, which drops the line.
    rewrite(Config::get().accountsFile, sanitize(id), "");
}

// Builds the changed copy beside the original and renames it into place, so a failure on the way
// leaves the original as it was.
void Accounts::rewrite(const String& path, const String& id, const std::string& replacement)
{
    Sys::File in = Sys::tryFopen(path.c_str(), "r");
    if (!in)
        throw Exception("Cannot open %s.", path.c_str());
    const std::string newPath = path.str() + ".new";
    // ".new" adds four characters, so a path of 1019 passes and one of 1020 throws.
    if (newPath.size() > pieceSize)
        throw Exception("Cannot create %s.", path.c_str());
    Sys::File out = Sys::tryFopen(newPath.c_str(), "w");
    if (!out)
        throw Exception("Cannot create %s.", path.c_str());
    try {
        // The copy keeps the permissions of the file it replaces.
        struct stat info {};
        // The mask strips the file type bits from st_mode.
        if (Sys::tryFstat(fileno(in.get()), info))
            Sys::tryChmod(newPath.c_str(), info.st_mode & 07777);

        std::string piece;
        char first[pieceSize + 1];
        while (readPiece(in.get(), piece)) {
            // Lines that begin with "#" are copied unchanged, whatever ID is asked for.
            bool isAccount = std::sscanf(piece.c_str(), "%1023[^:]", first) == 1 && first[0] != '#' && id == first;
            const std::string& text = isAccount ? replacement : piece;
            if (!text.empty() && std::fwrite(text.data(), 1, text.size(), out.get()) != text.size())
                throw Exception("Cannot write to the accounts file.");
        }
        // readPiece returns false for a read error too; without this test a truncated copy would
        // replace the accounts.
        if (std::ferror(in.get()))
            throw Exception("Cannot open %s.", path.c_str());
        // Released first, because fclose ends the stream even when it fails and the handler below
        // must not close it again.
        if (std::fclose(out.release()) != 0)
            throw Exception("Cannot write to the accounts file.");
        in.reset();
        if (!Sys::tryRename(newPath.c_str(), path.c_str()))
            throw Exception("Cannot write to the accounts file.");
    } catch (...) {
        out.reset();
        in.reset();
        Sys::tryUnlink(newPath.c_str());
        throw;
    }
}

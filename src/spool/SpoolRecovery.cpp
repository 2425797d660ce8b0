/*
 * Corrects the session directories of a spool from what is found on the disk. recover walks the
 * entries, deletes temporary sessions and hands the others to repairSession, which drops a partial
 * upload, measures the directory and rewrites the info file when a counter is too low.
 * markTemporary leaves the mark that a later recover looks for. Deletion here takes no lock and
 * waits for no writer, so recover has to run before sessions are opened on the directory.
 */
#include "spool/SpoolRecovery.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

#include "io/Sys.h"
#include "lang/Log.h"
#include "spool/SpoolFs.h"

namespace {

// Rounds up: 1 byte and 1024 bytes both give 1, 1025 bytes give 2.
long long kilobytes(long long bytes) { return bytes > 0 ? (bytes + 1023) / 1024 : 0; }

// The number of a "track<n>..." entry; -1 for other names.
long trackNumber(const std::string& entry)
{
    // The digit test keeps strtol from accepting a sign or a blank, as in "track-3". "track07.x"
    // gives 7.
    if (entry.compare(0, 5, "track") != 0 || entry.size() < 6 || entry[5] < '0' || entry[5] > '9')
        return -1;
    return std::strtol(entry.c_str() + 5, nullptr, 10);
}

// Regular files and kilobytes below a directory; links are not followed.
void measureTree(const std::string& path, int& files, long long& size)
{
    // Adds to files and size without resetting them, so that the recursion and measure can sum
    // several trees into the same counters.
    for (const std::string& entry : SpoolFs::entriesOf(path)) {
        std::string child = path + "/" + entry;
        struct stat st;
        if (!Sys::tryLstat(child.c_str(), st))
            continue;
        if (S_ISDIR(st.st_mode)) {
            measureTree(child, files, size);
        } else if (S_ISREG(st.st_mode)) {
            ++files;
            // Rounded per file, not on the sum: two files of 100 bytes count as 2 kilobytes.
            size += kilobytes(static_cast<long long>(st.st_size));
        }
    }
}

bool exists(const std::string& path)
{
    // lstat looks at the entry itself, so a link whose target is gone still exists here.
    struct stat st;
    return Sys::tryLstat(path.c_str(), st);
}

std::string infoText(const Session::Counters& c)
{
    char text[128];
    // Even the longest values make only 71 characters, so the buffer never cuts the text.
    std::snprintf(text, sizeof text, "sizeInKBytes=%lld\nfiles=%d\ntracks=%d\n", c.sizeInKBytes, c.files, c.tracks);
    return text;
}

void repairSession(const std::string& directory, const std::string& name)
{
    std::string partial = directory + "/" + SpoolRecovery::partialFileName;
    if (exists(partial)) {
        SpoolFs::removeTree(partial);
        Log::get().log(1, emptyString.append("spool recovery: incomplete upload removed from session ").append(name));
    }
    std::string info = directory + "/" + Session::infoFileName;
    std::optional<std::string> text = SpoolFs::readFile(info.c_str());
    if (!text)
        return;
    Session::Counters recorded;
    Session::parseInfo(*text, recorded);
    Session::Counters measured = SpoolRecovery::measure(String(directory));
    // Counting more than there is only holds space back; counting less lets the spool
    // grow beyond its limits and reports a session as emptier than it is.
    Session::Counters repaired;
    // Each counter is raised on its own: 5 files and 2 tracks recorded, 3 files and 4 tracks
    // measured, give 5 files and 4 tracks.
    repaired.files = std::max(recorded.files, measured.files);
    repaired.tracks = std::max(recorded.tracks, measured.tracks);
    repaired.sizeInKBytes = std::max(recorded.sizeInKBytes, measured.sizeInKBytes);
    bool changed = repaired.files != recorded.files || repaired.tracks != recorded.tracks ||
                   repaired.sizeInKBytes != recorded.sizeInKBytes;
    if (!changed)
        return;
    if (!SpoolFs::replaceFile(info.c_str(), infoText(repaired))) {
        Log::get().log(1, emptyString.append("spool recovery: cannot repair the info file of session ").append(name));
        return;
    }
    char line[256];
    std::snprintf(line, sizeof line, ": files %d -> %d, tracks %d -> %d, sizeInKBytes %lld -> %lld", recorded.files,
                  repaired.files, recorded.tracks, repaired.tracks, recorded.sizeInKBytes, repaired.sizeInKBytes);
    Log::get().log(1, emptyString.append("spool recovery: session ").append(name).append(" repaired").append(line));
}

}  // namespace

bool SpoolRecovery::markTemporary(const String& directory)
{
    // The mark is an empty file; recover tests only that it exists.
    return SpoolFs::truncateFile(String(directory).append("/").append(temporaryMarkName).c_str());
}

Session::Counters SpoolRecovery::measure(const String& directory)
{
    Session::Counters counters;
    std::set<long> numbers;
    for (const std::string& entry : SpoolFs::entriesOf(directory.str())) {
        std::string child = directory.str() + "/" + entry;
        struct stat st;
        if (!Sys::tryLstat(child.c_str(), st))
            continue;
        long number = trackNumber(entry);
        // A set, because a directory "track3" and a file "track3.x" carry the same number. Number
        // 0 is not taken as a track.
        if (number > 0)
            numbers.insert(number);
        if (S_ISDIR(st.st_mode)) {
            if (number > 0)
                measureTree(child, counters.files, counters.sizeInKBytes);
        } else if (S_ISREG(st.st_mode) && entry.compare(0, 7, "Zorvel.") != 0) {
            // Files directly in the session directory add kilobytes but do not raise the file
            // count. Names starting with "Zorvel.", such as the temporary mark, add neither.
            counters.sizeInKBytes += kilobytes(static_cast<long long>(st.st_size));
        }
    }
    // Stops at the first missing number: tracks 1, 2 and 4 give 2.
    while (numbers.count(counters.tracks + 1) != 0)
        ++counters.tracks;
    return counters;
}

void SpoolRecovery::recover(const String& spoolDir)
{
    for (const std::string& entry : SpoolFs::entriesOf(spoolDir.str())) {
        std::string directory = spoolDir.str() + "/" + entry;
        // Tested first, so an entry that is no session directory is left alone even when its name
        // starts with ":".
        if (!Session::isSessionDir(String(directory)))
            continue;
        if (entry[0] == ':' || exists(directory + "/" + temporaryMarkName)) {
            SpoolFs::removeTree(directory);
            Log::get().log(1, emptyString.append("spool recovery: temporary session ").append(entry)
                                  .append(" of an earlier run removed"));
            continue;
        }
        repairSession(directory, entry);
    }
}

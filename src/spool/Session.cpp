/*
 * Keeps one spool directory as a session: its counters live in memory and in an info file, and its
 * tracks are files numbered from 1. The constructor reads the info file of an existing directory
 * or creates a new one, and the destructor writes the counters back before the session leaves the
 * store. newTrack picks the name of the next track and, for audio, a converter, while firstTrack
 * and nextTrack walk the stored tracks through a shared cursor. The converter and tap factories
 * are shared by all sessions and guarded by one lock.
 */
#include "spool/Session.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "config/Config.h"
#include "io/Dir.h"
#include "io/Sys.h"
#include "lang/Exception.h"
#include "lang/Log.h"
#include "spool/SpoolFs.h"
#include "spool/Store.h"

namespace {

std::mutex factoryLock;
TrackConverterFactory converterFactory;
UploadTapFactory tapFactory;

// Returns a copy, so that the factory runs without the lock held and setConverterFactory can
// replace it meanwhile.
TrackConverterFactory currentFactory()
{
    std::lock_guard<std::mutex> guard(factoryLock);
    return converterFactory;
}

// The leading decimal number of a value, as "%d" reads it; nullopt when the value
// does not start with one. Counters are never negative, and huge values stop at INT_MAX.
std::optional<long long> leadingNumber(const std::string& value)
{
    const char* start = value.c_str();
    // strchr also finds the terminating zero of its set, so the end of the string is tested first;
    // otherwise the loop would run past it.
    while (*start != '\0' && std::strchr(" \t\n\v\f\r", *start) != nullptr)
        ++start;
    const char* digits = start;
    if (*digits == '+' || *digits == '-')
        ++digits;
    if (*digits < '0' || *digits > '9')
        return std::nullopt;
    errno = 0;
    long long n = std::strtoll(start, nullptr, 10);
    // Tested before the overflow, so that a huge negative number also becomes 0 and not INT_MAX.
    // "-5" gives 0, "12abc" gives 12.
    if (n < 0)
        return 0;
    if (errno == ERANGE || n > INT_MAX)
        return INT_MAX;
    return n;
}

// One line of an info file, split by the configuration file's rule.
void applyLine(const std::string& line, Session::Counters& counters)
{
    String name, value;
    Config::splitLine(String(line), name, value);
    if (name.isEmpty() && value.isEmpty())
        return;
    std::optional<long long> number = leadingNumber(value.str());
    // A value without a number leaves the counter as it was; it does not set it to 0.
    if (!number)
        return;
    if (name == "files")
        counters.files = static_cast<int>(*number);
    else if (name == "sizeInKBytes")
        counters.sizeInKBytes = *number;
    else if (name == "tracks")
        counters.tracks = static_cast<int>(*number);
}

// The number after "track" at the start of an entry name; -1 when there is none.
long trackNumber(const char* entry)
{
    // The digit test also rules out signs and spaces, which strtol would accept: "track007.iso"
    // gives 7, "tracks" and "track-1" give -1.
    if (std::strncmp(entry, "track", 5) != 0 || entry[5] < '0' || entry[5] > '9')
        return -1;
    errno = 0;
    long n = std::strtol(entry + 5, nullptr, 10);
    return errno == ERANGE ? -1 : n;
}

}  // namespace

void Session::setConverterFactory(TrackConverterFactory factory)
{
    std::lock_guard<std::mutex> guard(factoryLock);
    converterFactory = std::move(factory);
}

void Session::setUploadTapFactory(UploadTapFactory factory)
{
    std::lock_guard<std::mutex> guard(factoryLock);
    tapFactory = std::move(factory);
}

std::unique_ptr<UploadTap> Session::newUploadTap(const String& path, int fd)
{
    UploadTapFactory factory;
    {
        std::lock_guard<std::mutex> guard(factoryLock);
        factory = tapFactory;
    }
    // Called after the lock is released. Without a factory the result is null, which callers have
    // to expect.
    return factory ? factory(path, fd) : nullptr;
}

Session::Session(Store& store, int ownerConnection, const String& name, const String& directory)
    : store_(store), owner_(ownerConnection), name_(name), directory_(directory)
{
    struct stat st;
    // An existing directory must hold an info file: without one readInfo throws and no session is
    // constructed.
    if (Sys::tryStat(directory_.c_str(), st))
        readInfo();
    else
        createInfoFile();
}

Session::~Session()
{
    try {
        if (converter_)
            closeAudioTrack();
    } catch (const Exception&) {
        // Closing never reaches the client; what was stored stays.
    }
    // An upload file still open was never completed: it goes.
    abandonUpload();
    // Written after the converter and the unfinished upload are gone, and before unregister, after
    // which another connection may open the directory and read the counters.
    writeInfo();
    store_.unregister(*this);
    try {
        if (store_.currentSettings().removeSessions)
            store_.removeSession(name_);
    } catch (const Exception&) {
        // Another connection has reopened the session: its directory stays.
    }
}

String Session::childPath(const char* entry) const
{
    return String(directory_).append("/").append(entry);
}

// The info file is what makes a directory a session; createInfoFile leaves an empty one, so a new
// session counts at once.
bool Session::isSessionDir(const String& directory)
{
    struct stat st;
    return Sys::tryStat(String(directory).append("/").append(infoFileName).c_str(), st);
}

void Session::parseInfo(const std::string& text, Counters& counters)
{
    // Lines are read in pieces of at most 1023 characters, as a line buffer of 1024 would.
    constexpr size_t maxLine = 1023;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t newline = text.find('\n', pos);
        size_t end = newline == std::string::npos ? text.size() : newline + 1;
        // A line of 1500 characters is handled as two: the first 1023, then the remaining 477 as a
        // line of their own.
        if (end - pos > maxLine)
            end = pos + maxLine;
        applyLine(text.substr(pos, end - pos), counters);
        pos = end;
    }
}

Session::Counters Session::readInfoFile(const String& directory)
{
    String path = String(directory).append("/").append(infoFileName);
    std::optional<std::string> text = SpoolFs::readFile(path.c_str());
    if (!text)
        throw Exception("internal error: Cannot read sessionInfo.");
    Counters counters;
    parseInfo(*text, counters);
    Log::get().logRequest("read previous session: files=%d, tracks=%d, size_KB=%lld", counters.files,
                          counters.tracks, counters.sizeInKBytes);
    return counters;
}

void Session::readInfo() { counters_ = readInfoFile(directory_); }

void Session::writeInfo()
{
    char text[128];
    // The names must match those in applyLine. With the longest possible numbers the text takes 72
    // bytes including its terminator, so it fits the buffer.
    std::snprintf(text, sizeof text, "sizeInKBytes=%lld\nfiles=%d\ntracks=%d\n", counters_.sizeInKBytes,
                  counters_.files, counters_.tracks);
    SpoolFs::replaceFile(childPath(infoFileName).c_str(), text);
}

void Session::createInfoFile()
{
    directory_.mkdirs();
    if (!SpoolFs::truncateFile(childPath(infoFileName).c_str()))
        throw Exception("internal error: Cannot create infofile.");
}

// "mp3" and "ogg" map to ".wav" because the converted track is what gets stored. An unknown type
// has no extension, so its file is called, for example, "track003".
const char* Session::trackExtension(const String& type)
{
    if (type == "image" || type == "iso")
        return ".iso";
    if (type == "wav" || type == "mp3" || type == "ogg")
        return ".wav";
    return "";
}

int Session::newTrack(const String& type, bool ownConversion)
{
    if (converter_)
        closeAudioTrack();
    const char* extension = trackExtension(type);
    std::unique_ptr<TrackConverter> converter;
    // The converter is made before the counter goes up: when there is no factory or it throws, the
    // track count and current track are unchanged.
    if (std::strcmp(extension, ".wav") == 0 && !ownConversion) {
        TrackConverterFactory factory = currentFactory();
        if (!factory)
            throw Exception("internal error: no audio converter");
        converter = factory(type);
    }
    ++counters_.tracks;
    char trackName[64];
    // Only the name is chosen here: the third track of type "iso" becomes "track003.iso". Three
    // digits are a minimum, and trackNumber reads "track1000" as well.
    std::snprintf(trackName, sizeof trackName, "track%03d%s", counters_.tracks, extension);
    currentTrack_ = childPath(trackName);
    checkedParent_.clear();
    // The cursor stands on the new track, so nextTrack would look for the one after it.
    cursor_ = counters_.tracks;
    converter_ = std::move(converter);
    return counters_.tracks;
}

std::optional<String> Session::firstTrack()
{
    if (converter_)
        closeAudioTrack();
    cursor_ = 0;
    return nextTrack();
}

std::optional<String> Session::nextTrack()
{
    std::optional<Dir> dir = Dir::tryOpen(directory_.c_str());
    if (!dir)
        return std::nullopt;
    // Copied, because the directory entry is no longer valid once the directory is closed below.
    std::optional<std::string> found;
    while (const struct dirent* entry = dir->next()) {
        // Directory entries come in no fixed order, so each call searches for the one number after
        // the cursor, whatever the extension. A gap ends the walk: with track001 and track003, the
        // second track is not found and nullopt is returned.
        if (trackNumber(entry->d_name) == static_cast<long>(cursor_) + 1) {
            found = entry->d_name;
            break;
        }
    }
    dir.reset();
    if (!found)
        return std::nullopt;
    String path = childPath(found->c_str());
    struct stat st;
    if (!Sys::tryStat(path.c_str(), st))
        return std::nullopt;
    // The cursor and current track move only on success, so a call after a failure looks for the
    // same number again.
    currentTrack_ = path;
    checkedParent_.clear();
    ++cursor_;
    return path;
}

// Finishing a converted track (draining the decoder, writing the WAV header) belongs
// to the uploads; here the converter is only let go.
void Session::closeAudioTrack()
{
    Log::get().debug("audioToWAV", "Session::closeAudioTrack()");
    if (!converter_) {
        Log::get().log(1, "Session::closeAudioTrack(): audioToWAV == NULL");
        return;
    }
    converter_.reset();
    Log::get().debug("audioToWAV", "Session::closeAudioTrack() end");
}

// The operations that fill a session: files and directories in the current data
// track, audio and image tracks, and links to files on the server.
#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <vector>

#include "audio/AudioHeaders.h"
#include "io/Sys.h"
#include "lang/Exception.h"
#include "lang/Log.h"
#include "lang/Path.h"
#include "spool/Session.h"
#include "spool/SpoolFs.h"
#include "spool/SpoolRecovery.h"
#include "spool/Store.h"
#include "spool/UploadAudioTrack.h"
#include "spool/UploadCount.h"
#include "spool/UploadInput.h"

namespace {

// A converted track starts with its WAV header.
constexpr long long wavHeaderSize = 44;

long long kilobytes(long long bytes) { return bytes > 0 ? (bytes + 1023) / 1024 : 0; }

// A client's name inside the data track: its components joined by "/", without the
// empty and "." ones, which name no entry of their own. An "x/." would otherwise
// reach the directory x itself, and putFileStart would delete x before it fails.
std::string relativeName(const String& name)
{
    std::string relative;
    const std::string& text = name.str();
    size_t start = 0;
    while (start <= text.size()) {
        size_t slash = text.find('/', start);
        if (slash == std::string::npos)
            slash = text.size();
        std::string component = text.substr(start, slash - start);
        if (component == "..")
            throw Exception("file name contains /../");
        if (!component.empty() && component != ".") {
            if (!relative.empty())
                relative += '/';
            relative += component;
        }
        start = slash + 1;
    }
    return relative;
}

// The part of a path before its last "/"; "/" when there is none after the first character.
std::string parentOf(const std::string& path)
{
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos || slash == 0)
        return "/";
    return path.substr(0, slash);
}

void makeParents(const std::string& path) { Path(parentOf(path)).mkdirs(); }

// The missing directories of dir below the existing folder top: dir itself is tried
// first, its ancestors only when they are missing too, so that a folder that exists
// costs one call.
void makeDirectoriesBelow(const std::string& top, const std::string& dir)
{
    if (dir.size() <= top.size())
        return;
    if (Sys::tryMkdir(dir.c_str(), 0700) || errno != ENOENT)
        return;
    makeDirectoriesBelow(top, parentOf(dir));
    Sys::tryMkdir(dir.c_str(), 0700);
}

bool isDirectory(const char* path)
{
    struct stat st;
    return Sys::tryStat(path, st) && S_ISDIR(st.st_mode);
}

bool isAudioType(const String& type) { return type == "wav" || type == "mp3" || type == "ogg"; }

// The bytes the store is asked to hold for one piece; never more than the piece.
size_t pieceLength(long long remaining) { return static_cast<size_t>(std::min<long long>(remaining, UploadInput::pieceSize)); }

}  // namespace

// --- tracks and names ------------------------------------------------------------------------

void Session::ensureDataTrack()
{
    struct stat st;
    if (currentTrack_ && Sys::tryLstat(currentTrack_->c_str(), st) && S_ISDIR(st.st_mode))
        return;
    newTrack("dir", false);
    // At once, so that an operation that fails later leaves no gap in the numbering,
    // which would end the burn at this track.
    Path(*currentTrack_).mkdirs();
}

bool Session::checkLinks(const std::string& relative, size_t from) const
{
    if (!currentTrack_ || (from == 0 && !isDirectory(currentTrack_->c_str())))
        return true;
    std::string path = currentTrack_->str();
    if (from > 0)
        path.append("/").append(relative, 0, from - 1);
    size_t start = from;
    while (start < relative.size()) {
        size_t slash = relative.find('/', start);
        if (slash == std::string::npos)
            slash = relative.size();
        path += '/';
        path.append(relative, start, slash - start);
        struct stat st;
        if (!Sys::tryLstat(path.c_str(), st))
            return false;  // nothing below a missing entry exists either
        if (S_ISLNK(st.st_mode))
            throw Exception("file name contains link");
        start = slash + 1;
    }
    return true;
}

String Session::inTrack(const std::string& relative) const
{
    String path = *currentTrack_;
    if (!relative.empty())
        path.append("/").append(relative);
    return path;
}

long long Session::sessionLimitKBytes() const
{
    return static_cast<long long>(store_.currentSettings().maxMBytesPerSession) * 1024;
}

// --- storing -----------------------------------------------------------------------------------

void Session::storeUpload(UploadInput& input, int fd, long long size, UploadTap* tap)
{
    UploadCount::Guard counted;
    long long remaining = std::max(size, 0LL);
    try {
        if (counters_.sizeInKBytes + kilobytes(remaining) > sessionLimitKBytes())
            throw Exception("session to big");
        if (fd < 0)
            throw Exception("Session::copy2: fd == -1");
        // On the heap: a connection thread's stack is small. No bigger than the file.
        std::vector<unsigned char> buffer(pieceLength(std::max(remaining, 1LL)));
        while (remaining > 0) {
            size_t want = pieceLength(remaining);
            size_t got = input.read(buffer.data(), want);
            remaining -= static_cast<long long>(got);
            if (got < want)
                throw Exception("unexpected end of inStream");
            counters_.sizeInKBytes += kilobytes(static_cast<long long>(got));
            store_.write(buffer.data(), got, fd);
            if (tap != nullptr)
                tap->piece(buffer.data(), got);
        }
    } catch (const Exception&) {
        input.skip(remaining);
        throw;
    }
}

void Session::copy(const char* buffer, int fd, size_t n)
{
    long long k = kilobytes(static_cast<long long>(n));
    if (counters_.sizeInKBytes + k > sessionLimitKBytes())
        throw Exception("session to big");
    if (fd < 0)
        throw Exception("Session::copy: fd == -1");
    counters_.sizeInKBytes += k;
    store_.write(buffer, n, fd);
}

void Session::storePiece(const char* data, int fd, size_t n)
{
    if (data != nullptr) {
        copy(data, fd, n);
        return;
    }
    // Written into the track by the decoder already: only counted, as copy counts.
    long long k = kilobytes(static_cast<long long>(n));
    if (counters_.sizeInKBytes + k > sessionLimitKBytes())
        throw Exception("session to big");
    counters_.sizeInKBytes += k;
    store_.account(n);
}

// --- files -----------------------------------------------------------------------------------

void Session::putFileStart(const String& name)
{
    if (uploadFile_)
        putFileEnd(-1, 0);
    std::string relative = relativeName(name);
    // Files of one folder tend to come one after the other: the folder that the last
    // file went to (the track itself or a folder in it) was checked and made, and only
    // a remove, a link or another current track can change it.
    bool parentKnown = false;
    if (!checkedParent_.empty() && currentTrack_ && !relative.empty()) {
        String path = inTrack(relative);
        parentKnown = checkedParent_ == parentOf(path.str());
    }
    if (!parentKnown)
        ensureDataTrack();
    uploadPath_ = inTrack(relative);
    std::string parent = parentOf(uploadPath_.str());
    // In a known folder only the name itself is looked at; it tells at once whether
    // there is anything to replace.
    bool present = true;
    if (!parentKnown) {
        present = checkLinks(relative);
    } else {
        struct stat st;
        present = Sys::tryLstat(uploadPath_.c_str(), st);
        if (present && S_ISLNK(st.st_mode))
            throw Exception("file name contains link");
    }
    checkedParent_.clear();
    // The data track itself is no file to replace.
    if (!relative.empty()) {
        if (!parentKnown)
            makeDirectoriesBelow(currentTrack_->str(), parent);
        struct stat st;
        if (present)
            SpoolFs::removeTree(uploadPath_.str());
        // Nothing may be there any more; an entry that would not go stays untouched.
        if (!present || !Sys::tryLstat(uploadPath_.c_str(), st)) {
            // Written beside the tracks and renamed to its place when complete, so that
            // an upload cut off (client gone, disk full, daemon killed) is never burnt.
            String partial = childPath(SpoolRecovery::partialFileName);
            // One left behind (by a daemon that was killed) goes first.
            for (int attempt = 0; attempt < 2 && !uploadFile_; ++attempt) {
                if (attempt > 0)
                    SpoolFs::removeTree(partial.str());
                // Readable too: a tap may read the bytes back behind the upload.
                uploadFile_ = Sys::tryOpen(partial.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
                if (!uploadFile_ && errno != EEXIST)
                    break;
            }
        }
    }
    if (!uploadFile_) {
        Log::get().log(3, "Session::putFileStart: fopen");
        throw Exception("cannot open file");
    }
    checkedParent_ = parent;
    uploadName_ = name;
    uploadTap_ = newUploadTap(uploadPath_, uploadFile_.get());
    ++counters_.files;
}

void Session::putFileContinue(UploadInput& input, long long size)
{
    if (!uploadFile_) {
        input.skip(size);
        Log::get().log(3, "Session::putFileContinue: no open file");
        throw Exception("no open file");
    }
    try {
        storeUpload(input, uploadFile_.get(), size, uploadTap_.get());
    } catch (const Exception& e) {
        abandonUpload();
        throw Exception("%s (%s not stored)", e.message().c_str(), uploadName_.c_str());
    }
}

void Session::abandonUpload()
{
    if (!uploadFile_)
        return;
    struct stat st;
    if (Sys::tryFstat(uploadFile_.get(), st))
        counters_.sizeInKBytes = std::max(counters_.sizeInKBytes - kilobytes(static_cast<long long>(st.st_size)), 0LL);
    uploadFile_.close();
    uploadTap_.reset();
    Sys::tryUnlink(childPath(SpoolRecovery::partialFileName).c_str());
    if (counters_.files > 0)
        --counters_.files;
    Log::get().log(2, emptyString.append("incomplete upload removed: ").append(uploadPath_));
}

void Session::putFileEnd(int mode, time_t time)
{
    if (!uploadFile_)
        return;
    // On the descriptor: no path to look up again, and never through a link.
    if (mode >= 0) {
        Sys::tryFchmod(uploadFile_.get(), static_cast<mode_t>(mode));
        Sys::trySetTimes(uploadFile_.get(), time, time);
    }
    uploadFile_.close();
    if (!Sys::tryRename(childPath(SpoolRecovery::partialFileName).c_str(), uploadPath_.c_str())) {
        Sys::tryUnlink(childPath(SpoolRecovery::partialFileName).c_str());
        uploadTap_.reset();
        if (counters_.files > 0)
            --counters_.files;
        Log::get().log(1, emptyString.append("cannot move the upload to its place: ").append(uploadPath_));
        return;
    }
    if (std::unique_ptr<UploadTap> tap = std::move(uploadTap_))
        tap->finished(uploadPath_);
}

void Session::putFile(UploadInput& input, const String& name, long long size, int mode, time_t time)
{
    try {
        putFileStart(name);
    } catch (const Exception&) {
        input.skip(size);
        throw;
    }
    putFileContinue(input, size);
    putFileEnd(mode, time);
}

// --- directories and links -----------------------------------------------------------------------

void Session::mkdir(const String& name, int, time_t time)
{
    std::string relative = relativeName(name);
    ensureDataTrack();
    checkLinks(relative);
    String path = inTrack(relative);
    Path(path).mkdirs();
    Sys::trySetTimes(path.c_str(), time, time);
}

void Session::remove(const String& name)
{
    checkedParent_.clear();
    std::string relative = relativeName(name);
    ensureDataTrack();
    checkLinks(relative);
    String path = inTrack(relative);
    if (relative.empty()) {
        // The track's content goes; the track itself stays, or the numbering would
        // have a gap that ends the burn here.
        for (const std::string& entry : SpoolFs::entriesOf(path.str()))
            SpoolFs::removeTree(path.str() + "/" + entry);
        return;
    }
    makeParents(path.str());
    SpoolFs::removeTree(path.str());
}

void Session::linkFile(const String& source, const String& name)
{
    checkedParent_.clear();
    std::string relative = relativeName(name);
    ensureDataTrack();
    checkLinks(relative);
    String target = inTrack(relative);
    makeParents(target.str());
    // An entry of that name stays as it is.
    Sys::trySymlink(source.c_str(), target.c_str());
}

// --- tracks ------------------------------------------------------------------------------------

UploadAudioTrack& Session::audioUpload()
{
    if (auto* track = dynamic_cast<UploadAudioTrack*>(converter_.get()))
        return *track;
    // The converter of the newest track, which is the current one.
    auto track = std::make_unique<UploadAudioTrack>(std::move(converter_), *currentTrack_, counters_.tracks,
                                                    [this](UploadAudioTrack& t) { finishAudioTrack(t); });
    UploadAudioTrack& result = *track;
    converter_ = std::move(track);
    return result;
}

void Session::storeTrack(UploadInput& input, long long size)
{
    // An audio track is taken in hand first, so that it is finished (or given up)
    // properly whatever happens here.
    UploadAudioTrack* track = converter_ ? &audioUpload() : nullptr;
    if (track == nullptr) {
        storeDataTrack(input, size);
        return;
    }
    // Never through a link: a linked track is a file on the server.
    Fd fd;
    if (currentTrack_)
        fd = Sys::tryOpen(currentTrack_->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW, 0666);
    if (!fd) {
        input.skip(size);
        throw Exception("cannot store track");
    }

    struct stat opened;
    const bool firstUpload = Sys::tryFstat(fd.get(), opened) && opened.st_size == 0;
    UploadCount::Guard counted;
    if (!track->failure()) {
        try {
            track->writeInto(fd.get());
        } catch (const Exception&) {
            input.skip(size);
            throw;
        }
    }
    input.feed(*track);
    track->addInput(std::max(size, 0LL));
    const char* data = nullptr;
    try {
        if (track->failure())
            throw Exception(*track->failure());
        for (int n; (n = track->nextPiece(data)) > 0;) {
            try {
                storePiece(data, fd.get(), static_cast<size_t>(n));
            } catch (const Exception& e) {
                track->setFailure(e.message());
                track->discardUnstored();
                throw;
            }
        }
    } catch (const Exception& e) {
        // The converter takes the rest of the announced input, so that the next
        // command line is read in the right place.
        try {
            while (track->nextPiece(data) > 0) {
            }
        } catch (const Exception&) {
        }
        // A track that has no audio yet (a head that cannot be decoded, a decoder
        // that gave up at once) goes now, so that nothing counts as stored.
        struct stat st;
        if (firstUpload && !track->failure() && Sys::tryFstat(fd.get(), st) && st.st_size <= wavHeaderSize) {
            const std::string& path = track->path().str();
            const std::string name = path.substr(path.find_last_of('/') + 1);
            fd.close();
            closeAudioTrack();
            currentTrack_.reset();
            checkedParent_.clear();
            throw Exception("%s (%s not stored)", e.message().c_str(), name.c_str());
        }
        throw;
    }
}

void Session::storeDataTrack(UploadInput& input, long long size)
{
    struct stat st;
    const bool existing = currentTrack_ && Sys::tryLstat(currentTrack_->c_str(), st);
    if (existing || !currentTrack_) {
        // A continued track grows in place. Never through a link: a linked track is a
        // file on the server.
        Fd fd;
        if (currentTrack_)
            fd = Sys::tryOpen(currentTrack_->c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW, 0666);
        if (!fd) {
            input.skip(size);
            throw Exception("cannot store track");
        }
        storeUpload(input, fd.get(), size);
        return;
    }
    // A new track is written beside the others and renamed when complete.
    String partial = childPath(SpoolRecovery::partialFileName);
    SpoolFs::removeTree(partial.str());
    Fd fd = Sys::tryOpen(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
    if (!fd) {
        input.skip(size);
        throw Exception("cannot store track");
    }
    const long long before = counters_.sizeInKBytes;
    try {
        storeUpload(input, fd.get(), size);
    } catch (const Exception& e) {
        fd.close();
        Sys::tryUnlink(partial.c_str());
        counters_.sizeInKBytes = before;
        // The number goes back when it is the newest, so that the numbering has no gap.
        if (counters_.tracks == cursor_) {
            --counters_.tracks;
            cursor_ = counters_.tracks;
        }
        const std::string& path = currentTrack_->str();
        throw Exception("%s (%s not stored)", e.message().c_str(), path.substr(path.find_last_of('/') + 1).c_str());
    }
    fd.close();
    if (!Sys::tryRename(partial.c_str(), currentTrack_->c_str())) {
        Sys::tryUnlink(partial.c_str());
        throw Exception("cannot store track");
    }
}

void Session::finishAudioTrack(UploadAudioTrack& track)
{
    track.endInput();
    if (Sys::File file = Sys::tryFopen(track.path().c_str(), "r+b")) {
        if (std::fseek(file.get(), 0, SEEK_END) == 0 && !track.failure()) {
            const char* data = nullptr;
            try {
                for (int n; (n = track.nextPiece(data)) > 0;)
                    storePiece(data, fileno(file.get()), static_cast<size_t>(n));
            } catch (const Exception& e) {
                track.discardUnstored();
                // What is stored stays, with a header that describes it.
                Log::get().debug("audioToWAV", "closing the track: %s", e.message().c_str());
            }
        }
        track.writeHeader(file.get());
    }
    // Otherwise the audio still in the converter is lost, and no header is written.

    // A track without any audio (garbage, or cut off before its first piece) cannot be
    // burnt; it goes, and its number is given back when no later track has one, so
    // that the numbering has no gap.
    struct stat st;
    bool exists = Sys::tryLstat(track.path().c_str(), st);
    if (exists && (!S_ISREG(st.st_mode) || st.st_size > wavHeaderSize))
        return;
    if (exists)
        Sys::tryUnlink(track.path().c_str());
    if (counters_.tracks == track.number()) {
        --counters_.tracks;
        cursor_ = std::min(cursor_, counters_.tracks);
    }
    Log::get().log(3, emptyString.append("audio track without audio removed: ").append(track.path()));
}

void Session::linkTrack(const String& source, const String& type)
{
    bool cdFormat = false;
    if (type == "wav") {
        try {
            cdFormat = readWavInfo(source).isCDFormat();
        } catch (const Exception&) {
            // Not readable as a WAV header: converted, and the converter tells.
        }
    }
    if (isAudioType(type) && !cdFormat) {
        Sys::File file = Sys::tryFopen(source.c_str(), "rb");
        if (!file)
            throw Exception(emptyString.append("Cannot open track ").append(source).append(" on the server"));
        newTrack(type, false);
        struct stat st;
        long long size = Sys::tryFstat(fileno(file.get()), st) ? static_cast<long long>(st.st_size) : 0;
        UploadInput input(file.get());
        storeTrack(input, size);
        return;
    }
    newTrack(type, true);
    Sys::trySymlink(source.c_str(), currentTrack_->c_str());
}

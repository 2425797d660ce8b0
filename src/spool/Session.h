#pragma once

#include <ctime>
#include <memory>
#include <optional>
#include <string>

#include "io/Fd.h"
#include "lang/Path.h"
#include "lang/String.h"
#include "audio/TrackConverter.h"
#include "spool/UploadTap.h"

class Store;
class UploadAudioTrack;
class UploadInput;

// One open spool session: the in-memory side of one session directory. Created
// only by the store, owned by the connection that opened it and used on that
// connection's thread alone.
//
// Inside the directory: the info file "Zorvel.info" (three counter lines), and the
// tracks "track%03d" (data directory), "track%03d.wav" (audio), "track%03d.iso" (image).
class Session {
public:
    static constexpr const char* infoFileName = "Zorvel.info";

    struct Counters {
        int files = 0;
        int tracks = 0;
        long long sizeInKBytes = 0;
    };

    // Closes the audio track and the upload file, rewrites the info file, frees the
    // store's slot and queue entry, and deletes the directory when sessions are
    // removed after use (unless another connection has reopened it meanwhile).
    ~Session();

    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // A directory is a session directory exactly when its info file exists.
    static bool isSessionDir(const String& directory);
    // The counters of a session directory's info file, logged as a reopening logs them.
    // Throws "internal error: Cannot read sessionInfo." when the file cannot be opened.
    static Counters readInfoFile(const String& directory);
    // Applies the "name = value" lines of an info file's text to the counters.
    static void parseInfo(const std::string& text, Counters& counters);

    void readInfo();
    // Never fails: when the file cannot be replaced it keeps its previous content.
    void writeInfo();
    // Creates the directory (and missing parents, mode 0700) and an empty info file.
    // Throws "internal error: Cannot create infofile.".
    void createInfoFile();

    // Starts the next track; its path becomes the current track path. Creates no file.
    // For an audio type a converter is made unless the caller converts itself; when
    // that fails no track is started.
    int newTrack(const String& type, bool ownConversion);
    // The extension of a track type: ".iso", ".wav" or "".
    static const char* trackExtension(const String& type);

    // Track 1, then the one after the cursor, by the number in the entry name; none
    // at the first gap. The path is a copy.
    std::optional<String> firstTrack();
    std::optional<String> nextTrack();

    // Installed by start-up; without it an audio track that needs conversion fails.
    static void setConverterFactory(TrackConverterFactory factory);
    // Installed by start-up; every uploaded data file then gets a tap.
    static void setUploadTapFactory(UploadTapFactory factory);

    const String& name() const { return name_; }
    const String& directory() const { return directory_; }
    int ownerConnection() const { return owner_; }
    int files() const { return counters_.files; }
    int tracks() const { return counters_.tracks; }
    long long sizeInKBytes() const { return counters_.sizeInKBytes; }
    const std::optional<String>& currentTrackPath() const { return currentTrack_; }
    int trackCursor() const { return cursor_; }
    bool hasAudioConverter() const { return converter_ != nullptr; }

    // --- uploads (SessionUploads.cpp) ---------------------------------------------------
    // Names are relative to the current data track: "/" separates directories, "."
    // and empty components are left out, ".." throws "file name contains /../". None
    // of these goes through a symbolic link inside the session ("file name contains
    // link"). Every operation that reads an upload consumes exactly the announced
    // bytes from its input, also when it fails. Every stored buffer goes through
    // Store::write and counts ceil(n / 1024) kilobytes; an upload that would take the
    // session beyond maxMBytesPerSession throws "session to big" before it reads.

    // putFileStart, putFileContinue and putFileEnd in one.
    void putFile(UploadInput& input, const String& name, long long size, int mode, time_t time);
    // Replaces whatever has the name by a new empty file, which stays open for the
    // continuations. Throws "cannot open file".
    // The file is written under a temporary name and renamed to its place by
    // putFileEnd, so that an upload that does not complete is never stored.
    void putFileStart(const String& name);
    // Appends size bytes of the input to the open file. Throws "no open file",
    // "unexpected end of inStream", the store's texts; after a failure the file is
    // removed and the text ends with " (<name> not stored)".
    void putFileContinue(UploadInput& input, long long size);
    // Closes the open file, if any, and sets its permission bits and times unless
    // mode is negative.
    void putFileEnd(int mode, time_t time);
    // Removes the open upload file, which then does not count.
    void abandonUpload();
    // Appends size bytes of the input to the current track, through its converter for
    // an audio track. Throws "cannot store track" and the converter's texts.
    void storeTrack(UploadInput& input, long long size);
    // Creates the directory and its missing parents (mode 0700) and sets its times.
    void mkdir(const String& name, int mode, time_t time);
    // Deletes the entry (a whole tree for a directory); a missing name is no error.
    void remove(const String& name);
    // A symbolic link to source under the name; an existing entry stays.
    void linkFile(const String& source, const String& name);
    // A new track from a server file: a CD-format WAV or any non-audio type is linked,
    // other audio converted and stored. Throws "Cannot open track <source> on the server".
    void linkTrack(const String& source, const String& type);
    bool hasUploadFile() const { return uploadFile_.valid(); }
    const String& uploadPath() const { return uploadPath_; }

private:
    friend class Store;
    // Reads the info file when the directory exists, creates both otherwise.
    Session(Store& store, int ownerConnection, const String& name, const String& directory);

    void closeAudioTrack();
    String childPath(const char* entry) const;

    // Upload helpers (SessionUploads.cpp).
    void ensureDataTrack();
    // Throws "file name contains link" when an entry of the name below the track, from
    // the component at offset from on, is a symbolic link. False when it found the
    // name missing (itself or a folder on its way); true when it exists or was not looked at.
    bool checkLinks(const std::string& relative, size_t from = 0) const;
    String inTrack(const std::string& relative) const;
    long long sessionLimitKBytes() const;
    // Copies size bytes of an upload from input to fd, within the session's limit.
    void storeUpload(UploadInput& input, int fd, long long size, UploadTap* tap = nullptr);
    static std::unique_ptr<UploadTap> newUploadTap(const String& path, int fd);
    void storeDataTrack(UploadInput& input, long long size);
    void copy(const char* buffer, int fd, size_t n);
    // A converter's piece: copied, or only counted when data is null (in the file already).
    void storePiece(const char* data, int fd, size_t n);
    UploadAudioTrack& audioUpload();
    void finishAudioTrack(UploadAudioTrack& track);

    Store& store_;
    const int owner_;
    const String name_;
    const Path directory_;
    Fd uploadFile_;
    std::unique_ptr<UploadTap> uploadTap_;  // of uploadFile_
    String uploadPath_;
    // The folder the last putFile went to (the track itself, or a folder in it), checked
    // for links and made; empty for none. Cleared whenever the current track changes.
    std::string checkedParent_;
    // The name the client gave the open upload file.
    String uploadName_;
    std::optional<String> currentTrack_;
    int cursor_ = 0;
    Counters counters_;
    std::unique_ptr<TrackConverter> converter_;
};

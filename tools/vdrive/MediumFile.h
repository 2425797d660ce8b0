// The bytes of a medium: data blocks of 2048 bytes at their block address in
// the medium file, audio tracks in files of their own (2352-byte sectors).
#pragma once

#include <string>

class MediumFile {
public:
    // Opens (creating) the file for reading and writing; ok() tells.
    explicit MediumFile(const std::string& path, bool create = true);
    ~MediumFile();
    MediumFile(const MediumFile&) = delete;
    MediumFile& operator=(const MediumFile&) = delete;

    bool ok() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    bool write(long long offset, const char* data, size_t size);
    // Reads up to size bytes; what lies beyond the end of the file reads as zeros.
    void read(long long offset, char* data, size_t size);
    bool truncate(long long size);

private:
    int fd_ = -1;
};

// Size in blocks of the ISO 9660 volume whose descriptors start at
// startBlock + 16, or -1 when there is none.
long isoVolumeBlocks(const std::string& path, long startBlock);

struct WavInfo {
    bool wav = false;
    long long dataOffset = 0;
    long long dataBytes = 0;
};
// The PCM data of a RIFF WAVE file; not a WAV file: the whole file is data.
WavInfo readWav(const std::string& path);

long long fileSize(const std::string& path);  // -1 when it cannot be examined

// Copies the volume descriptors of the session at sessionStart to block 16,
// as growisofs does on media without sessions (DVD+RW). The image maker
// records only the new session's size, so the copies get the size of the
// whole volume, sessionStart + sessionBlocks.
void copyVolumeDescriptors(MediumFile& file, long sessionStart, long sessionBlocks);

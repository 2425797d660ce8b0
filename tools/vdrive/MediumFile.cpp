/*
 * Stores disc contents in ordinary files through a thin wrapper over a file descriptor, and parses
 * the two formats kept there. Reads and writes carry their own offset, so no call depends on an
 * earlier one's position. The ISO 9660 and WAVE helpers rely on reads being zero-filled: a short
 * or missing file then fails the signature test instead of exposing stale buffer contents.
 */
#include "MediumFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

MediumFile::MediumFile(const std::string& path, bool create)
{
    fd_ = open(path.c_str(), O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0), 0644);
}

MediumFile::~MediumFile()
{
    if (fd_ >= 0)
        close(fd_);
}

bool MediumFile::write(long long offset, const char* data, size_t size)
{
    size_t done = 0;
    // A single pwrite may store only part of the buffer, so the loop resumes at offset + done. A
    // signal before any byte moved is retried, while zero progress counts as failure rather than
    // looping forever.
    while (done < size) {
        ssize_t n = pwrite(fd_, data + done, size - done, static_cast<off_t>(offset + static_cast<long long>(done)));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

void MediumFile::read(long long offset, char* data, size_t size)
{
    // Zeroing first lets each early exit below, whether end of file, a read error or a file that
    // never opened, leave defined bytes in the rest of the buffer.
    memset(data, 0, size);
    size_t done = 0;
    while (done < size && fd_ >= 0) {
        ssize_t n = pread(fd_, data + done, size - done, static_cast<off_t>(offset + static_cast<long long>(done)));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        done += static_cast<size_t>(n);
    }
}

bool MediumFile::truncate(long long size) { return ftruncate(fd_, static_cast<off_t>(size)) == 0; }

long isoVolumeBlocks(const std::string& path, long startBlock)
{
    MediumFile file(path, false);
    if (!file.ok())
        return -1;
    unsigned char pvd[2048];
    // Descriptors begin 16 blocks into a session, so startBlock 0 reads at byte 32768. Type 1 with
    // "CD001" marks the primary descriptor, whose block count is stored at byte 80, low byte
    // first: 00 10 00 00 gives 4096.
    file.read((static_cast<long long>(startBlock) + 16) * 2048, reinterpret_cast<char*>(pvd), sizeof pvd);
    if (pvd[0] != 1 || memcmp(pvd + 1, "CD001", 5) != 0)
        return -1;
    return static_cast<long>(pvd[80] | pvd[81] << 8 | pvd[82] << 16 | static_cast<unsigned long>(pvd[83]) << 24);
}

static unsigned long le32(const unsigned char* p)
{
    // The top byte is widened before the shift because 128 or more shifted by 24 would run into
    // the sign bit of an int.
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<unsigned long>(p[3]) << 24;
}

WavInfo readWav(const std::string& path)
{
    WavInfo info;
    info.dataBytes = fileSize(path);
    MediumFile file(path, false);
    // Returning here or at the signature test leaves wav false and dataOffset 0, with dataBytes
    // the full file size, or -1 if the file could not be examined.
    if (!file.ok() || info.dataBytes < 12)
        return info;
    unsigned char header[12];
    file.read(0, reinterpret_cast<char*>(header), sizeof header);
    if (memcmp(header, "RIFF", 4) != 0 || memcmp(header + 8, "WAVE", 4) != 0)
        return info;
    long long offset = 12;
    long long size = info.dataBytes;
    while (offset + 8 <= size) {
        unsigned char chunk[8];
        file.read(offset, reinterpret_cast<char*>(chunk), sizeof chunk);
        long long length = static_cast<long long>(le32(chunk + 4));
        if (memcmp(chunk, "data", 4) == 0) {
            info.wav = true;
            info.dataOffset = offset + 8;
            // A header can claim more than the file holds, so the length is cut to the bytes that
            // follow the chunk header.
            info.dataBytes = std::min(length, size - info.dataOffset);
            return info;
        }
        // Chunks are padded to even length: a 5-byte chunk advances the offset by 8 + 5 + 1 = 14.
        offset += 8 + length + (length & 1);
    }
    return info;
}

long long fileSize(const std::string& path)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return -1;
    return static_cast<long long>(st.st_size);
}

void copyVolumeDescriptors(MediumFile& file, long sessionStart, long sessionBlocks)
{
    unsigned long total = static_cast<unsigned long>(sessionStart + sessionBlocks);
    unsigned char block[2048];
    // At most 64 blocks are copied, ending early at a block without the signature or just after
    // the terminator, type 255, which is itself copied.
    for (long n = 16; n < 16 + 64; ++n) {
        file.read((static_cast<long long>(sessionStart) + n) * 2048, reinterpret_cast<char*>(block), sizeof block);
        if (memcmp(block + 1, "CD001", 5) != 0)
            break;
        if (block[0] == 1 || block[0] == 2) {
            // volume space size, both-endian 32 bits
            for (int i = 0; i < 4; ++i) {
                // Bytes 80 to 83 take the total low byte first and 84 to 87 high byte first, so
                // the lowest byte lands at both 80 and 87.
                block[80 + i] = static_cast<unsigned char>(total >> (8 * i));
                block[87 - i] = static_cast<unsigned char>(total >> (8 * i));
            }
        }
        file.write(static_cast<long long>(n) * 2048, reinterpret_cast<const char*>(block), sizeof block);
        if (block[0] == 255)
            break;
    }
}

#include "audio/AudioHeaders.h"

#include <sys/stat.h>

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <memory>

#include "audio/AudioInput.h"
#include "io/Sys.h"
#include "lang/Exception.h"

namespace {

Sys::File openForReading(const String& path)
{
    Sys::File file = Sys::tryFopen(path.c_str(), "rb");
    if (!file)
        throw Exception(emptyString.append("Cannot open ").append(path));
    return file;
}

long long sizeOf(FILE* file)
{
    struct stat st;
    return Sys::tryFstat(fileno(file), st) ? static_cast<long long>(st.st_size) : 0;
}

// Reads up to size bytes; returns how many arrived.
size_t readBytes(FILE* file, unsigned char* buffer, size_t size)
{
    return std::fread(buffer, 1, size, file);
}

uint32_t le16(const unsigned char* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8;
}

uint32_t le32(const unsigned char* p)
{
    return le16(p) | le16(p + 2) << 16;
}

// --- MP3 -----------------------------------------------------------------------

// kbps by MPEG version (1, 2), layer (1-3) and bitrate code; code 15 never reaches here.
constexpr short bitrateTable[2][3][15] = {
    {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}},
};

// Skips the ID3v2 tags at the start of the file by their declared sizes, so that
// bytes inside a tag (a picture, say) are never taken for a frame header.
void skipId3v2Tags(FILE* file)
{
    for (;;) {
        long start = std::ftell(file);
        unsigned char tag[10];
        bool isTag = readBytes(file, tag, sizeof tag) == sizeof tag && std::memcmp(tag, "ID3", 3) == 0 &&
                     tag[3] != 0xFF && tag[4] != 0xFF && (tag[6] | tag[7] | tag[8] | tag[9]) < 0x80;
        if (!isTag) {
            std::fseek(file, start, SEEK_SET);
            return;
        }
        long size = static_cast<long>(tag[6]) << 21 | static_cast<long>(tag[7]) << 14 |
                    static_cast<long>(tag[8]) << 7 | static_cast<long>(tag[9]);
        if (tag[5] & 0x10)
            size += 10;  // footer
        if (std::fseek(file, size, SEEK_CUR) != 0)
            return;
    }
}

// --- Ogg -----------------------------------------------------------------------

// Reads until the packet-type byte 1 directly followed by "vorbis" has passed.
void findVorbisIdentification(FILE* file)
{
    static const char pattern[] = "vorbis";
    int matched = -1;  // characters of "vorbis" matched after a candidate type byte
    for (;;) {
        int c = std::getc(file);
        if (c == EOF)
            throw Exception("no Vorbis identification header");
        if (matched >= 0 && c == static_cast<unsigned char>(pattern[matched])) {
            if (++matched == 6)
                return;
        } else {
            matched = c == 1 ? 0 : -1;
        }
    }
}

// Scans to the end for page headers; the granule position of the last page that
// has one is the stream's length in samples.
void findLastGranule(FILE* file, OggInfo& info)
{
    static const char capture[] = "OggS";
    int matched = 0;
    for (;;) {
        int c = std::getc(file);
        if (c == EOF)
            return;
        if (c == static_cast<unsigned char>(capture[matched])) {
            if (++matched < 4)
                continue;
            matched = 0;
            unsigned char header[10];  // version, header type, granule position
            if (readBytes(file, header, sizeof header) != sizeof header)
                return;
            uint64_t granule = le32(header + 2) | static_cast<uint64_t>(le32(header + 6)) << 32;
            // A granule of -1 marks a page on which no packet ends.
            if (header[0] == 0 && (header[1] & ~0x07) == 0 && granule != ~uint64_t(0))
                info.granule = static_cast<int64_t>(granule);
        } else {
            matched = c == 'O' ? 1 : 0;
        }
    }
}

}  // namespace

long long Mp3Info::playingSeconds() const
{
    return bytesPerSecond > 0 ? fileSize / bytesPerSecond : 0;
}

long long OggInfo::playingSeconds() const
{
    return sampleRate > 0 ? granule / sampleRate : 0;
}

long long WavInfo::playingSeconds() const
{
    return byteRate > 0 ? dataSize / byteRate : 0;
}

bool WavInfo::isCDFormat() const
{
    return channels == 2 && blockAlign * 8 / channels == 16 && sampleRate == 44100;
}

namespace {

Mp3Info readMp3(FILE* in)
{
    Mp3Info info;
    info.fileSize = sizeOf(in);

    skipId3v2Tags(in);
    // A frame header starts with twelve set bits and has a bitrate code other than 15.
    unsigned char h[4];
    long long offset = std::ftell(in);
    size_t have = 0;
    for (;;) {
        while (have < sizeof h) {
            int c = std::getc(in);
            if (c == EOF)
                throw Exception("is not a MP3");
            h[have++] = static_cast<unsigned char>(c);
        }
        if (h[0] == 0xFF && h[1] >= 0xF0 && (h[2] >> 4) != 15)
            break;
        std::memmove(h, h + 1, 3);
        have = 3;
        ++offset;
    }
    info.skipped = offset;

    info.version = (h[1] & 0x08) ? 1 : 2;
    switch (h[1] & 0x06) {
    case 0x06: info.layer = 1; break;
    case 0x04: info.layer = 2; break;
    case 0x02: info.layer = 3; break;
    default: info.layer = 0; break;
    }
    int code = h[2] >> 4;
    if (info.layer != 0) {
        info.kbps = bitrateTable[info.version - 1][info.layer - 1][code];
        if (code == 0)
            info.kbps = 1;  // free format
    }
    static const int rates[2][3] = {{44100, 48000, 32000}, {22050, 24000, 16000}};
    int rateCode = (h[2] & 0x0C) >> 2;
    info.sampleRate = rateCode == 3 ? -1 : rates[info.version - 1][rateCode];
    info.channels = (h[3] & 0xC0) == 0xC0 ? 1 : 2;
    info.bytesPerSecond = info.kbps * 125;
    return info;
}

OggInfo readOgg(FILE* in)
{
    OggInfo info;
    info.fileSize = sizeOf(in);

    findVorbisIdentification(in);
    info.vorbisVersion = readInt32LE(in);
    if (info.vorbisVersion != 0)
        throw Exception(emptyString.append("unknown vorbis_version ").append(info.vorbisVersion));
    int channels = std::getc(in);
    if (channels == EOF)
        throw Exception("Unexpected end of input stream");
    info.channels = channels;
    info.sampleRate = readInt32LE(in);

    long long tail = info.fileSize - 16384;
    if (tail > std::ftell(in))
        std::fseek(in, static_cast<long>(tail), SEEK_SET);
    findLastGranule(in, info);
    return info;
}

// The format fields as the file has them; formatFound tells whether they come from a
// format chunk that was seen (otherwise from the usual place of one).
WavInfo readWav(FILE* in, bool& formatFound)
{
    unsigned char h[44];
    if (readBytes(in, h, sizeof h) != sizeof h || std::memcmp(h, "RIFF", 4) != 0 ||
        std::memcmp(h + 8, "WAVE", 4) != 0)
        throw Exception("is not a WAV");

    WavInfo info;
    auto takeFormat = [&info](const unsigned char* fmt) {
        info.format = static_cast<int>(le16(fmt));
        info.channels = static_cast<int>(le16(fmt + 2));
        info.sampleRate = static_cast<int32_t>(le32(fmt + 4));
        info.byteRate = static_cast<int32_t>(le32(fmt + 8));
        info.blockAlign = static_cast<int>(le16(fmt + 12));
    };
    takeFormat(h + 20);
    info.dataSize = le32(h + 40);
    formatFound = true;

    // Other chunks (LIST, fact, a longer format chunk) move the fields away from their
    // usual places: then the chunks are walked.
    if (std::memcmp(h + 12, "fmt ", 4) != 0 || le32(h + 16) != 16 || std::memcmp(h + 36, "data", 4) != 0) {
        formatFound = std::memcmp(h + 12, "fmt ", 4) == 0 && le32(h + 16) >= 16;
        std::fseek(in, 12, SEEK_SET);
        unsigned char chunk[8];
        while (readBytes(in, chunk, sizeof chunk) == sizeof chunk) {
            long size = static_cast<long>(le32(chunk + 4));
            if (std::memcmp(chunk, "data", 4) == 0) {
                info.dataSize = size;
                break;
            }
            if (std::memcmp(chunk, "fmt ", 4) == 0 && size >= 16) {
                unsigned char fmt[16];
                if (readBytes(in, fmt, sizeof fmt) != sizeof fmt)
                    break;
                takeFormat(fmt);
                formatFound = true;
                size -= 16;
            }
            if (std::fseek(in, size + (size & 1), SEEK_CUR) != 0)
                break;
        }
    }
    return info;
}

// PCM without a rate or a channel describes no audio.
bool describesNoAudio(const WavInfo& info)
{
    return info.sampleRate <= 0 || info.channels <= 0;
}

// Where the ID3v2 tags at the start of data end, by their declared sizes; -1 when
// the first size bytes do not tell.
long long endOfId3v2Tags(const unsigned char* data, size_t size)
{
    long long at = 0;
    for (;;) {
        if (static_cast<size_t>(at) + 10 > size) {
            const size_t rest = size - static_cast<size_t>(at);
            // A tag header cut off by the end of the bytes.
            return rest > 0 && std::memcmp(data + at, "ID3", std::min<size_t>(3, rest)) == 0 ? -1 : at;
        }
        const unsigned char* tag = data + at;
        if (std::memcmp(tag, "ID3", 3) != 0 || tag[3] == 0xFF || tag[4] == 0xFF || (tag[6] | tag[7] | tag[8] | tag[9]) >= 0x80)
            return at;
        long long length = static_cast<long long>(tag[6]) << 21 | static_cast<long long>(tag[7]) << 14 |
                           static_cast<long long>(tag[8]) << 7 | static_cast<long long>(tag[9]);
        at += 10 + length + ((tag[5] & 0x10) ? 10 : 0);
        if (static_cast<size_t>(at) > size)
            return at;
    }
}

}  // namespace

Mp3Info readMp3Info(const String& path)
{
    Sys::File file = openForReading(path);
    return readMp3(file.get());
}

OggInfo readOggInfo(const String& path)
{
    Sys::File file = openForReading(path);
    return readOgg(file.get());
}

WavInfo readWavInfo(const String& path)
{
    Sys::File file = openForReading(path);
    bool formatFound = false;
    WavInfo info = readWav(file.get(), formatFound);
    if (info.format != 1 || describesNoAudio(info))
        throw Exception("has an invalid format");
    return info;
}

void checkAudioHead(const String& type, const unsigned char* data, size_t size, long long announced)
{
    const bool whole = static_cast<long long>(size) >= announced;
    if (size == 0)
        return;
    // The readers read the bytes as they read a file.
    std::unique_ptr<FILE, int (*)(FILE*)> in(fmemopen(const_cast<unsigned char*>(data), size, "rb"), std::fclose);
    if (!in)
        return;
    if (type == "wav") {
        if (size < 44 && !whole)
            return;
        bool formatFound = false;
        WavInfo info = readWav(in.get(), formatFound);
        // Other formats than PCM are left to the decoder, which may know them.
        if ((formatFound || whole) && describesNoAudio(info))
            throw Exception("has an invalid format");
    } else if (type == "mp3") {
        long long tagsEnd = endOfId3v2Tags(data, size);
        // Nothing but tags: no frame header can follow.
        if (tagsEnd >= 0 && tagsEnd + 4 > announced)
            throw Exception("is not a MP3");
        if (whole)
            readMp3(in.get());
    } else if (type == "ogg") {
        try {
            readOgg(in.get());
        } catch (const Exception& e) {
            // The identification header opens the stream: only its end may be missing.
            if (whole || e.message() != "Unexpected end of input stream")
                throw;
        }
    }
}

std::optional<CDAudioData> findCDAudioData(const unsigned char* data, size_t size)
{
    if (size < 12 || std::memcmp(data, "RIFF", 4) != 0 || std::memcmp(data + 8, "WAVE", 4) != 0)
        return std::nullopt;
    bool format = false;
    for (size_t at = 12; at + 8 <= size;) {
        const unsigned char* chunk = data + at;
        const uint32_t length = le32(chunk + 4);
        if (std::memcmp(chunk, "data", 4) == 0) {
            if (!format || length == 0)
                return std::nullopt;
            return CDAudioData{at + 8, length};
        }
        if (std::memcmp(chunk, "fmt ", 4) == 0 && !format) {
            const unsigned char* fmt = chunk + 8;
            if ((length != 16 && length != 18) || at + 8 + length > size)
                return std::nullopt;
            if (length == 18 && le16(fmt + 16) != 0)
                return std::nullopt;
            if (le16(fmt) != 1 || le16(fmt + 2) != 2 || le32(fmt + 4) != 44100 || le32(fmt + 8) != 176400 ||
                le16(fmt + 12) != 4 || le16(fmt + 14) != 16)
                return std::nullopt;
            format = true;
        }
        at += 8 + static_cast<size_t>(length) + (length & 1);
    }
    return std::nullopt;
}

/*
 * Judges a track by its name and file size alone and lengthens short ones in place. padShortTracks
 * takes only files that isShort accepts, so the amount of silence is above zero. Silence is
 * written before the header, so a file whose padding broke off still counts as short by its size.
 */
#include "burn/AudioPadding.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "audio/AudioToWAV.h"
#include "io/Sys.h"
#include "lang/Exception.h"

namespace AudioPadding {

namespace {

constexpr long long headerBytes = AudioToWAV::headerSize;

bool isAudioTrack(const String& trackFile)
{
    return trackFile.str().size() > 4 && trackFile.str().compare(trackFile.str().size() - 4, 4, ".wav") == 0;
}

// Gives -1 for a missing or non-regular file and a negative number for one smaller than the
// header; isShort's test for more than 0 rules out both, as well as a bare header.
long long audioBytes(const String& trackFile)
{
    struct stat st {};
    if (!Sys::tryStat(trackFile.c_str(), st) || !S_ISREG(st.st_mode))
        return -1;
    return static_cast<long long>(st.st_size) - headerBytes;
}

// pwrite may store less than asked, so the loop continues from done until everything is in.
bool writeAll(int fd, const void* data, size_t size, off_t at)
{
    const auto* bytes = static_cast<const char*>(data);
    size_t done = 0;
    while (done < size) {
        ssize_t n = ::pwrite(fd, bytes + done, size - done, at + static_cast<off_t>(done));
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

bool isShort(const String& trackFile)
{
    if (!isAudioTrack(trackFile))
        return false;
    const long long bytes = audioBytes(trackFile);
    return bytes > 0 && bytes < minimumAudioBytes;
}

std::vector<String> padShortTracks(const std::vector<String>& trackFiles)
{
    std::vector<String> padded;
    for (const String& file : trackFiles) {
        if (!isShort(file))
            continue;
        Fd fd = Sys::tryOpen(file.c_str(), O_WRONLY | O_NOFOLLOW);
        const long long bytes = audioBytes(file);
        // With 100000 bytes of audio, 605600 zero bytes go in at offset 100044, and the file ends
        // at 705644.
        const std::vector<char> silence(static_cast<size_t>(minimumAudioBytes - bytes), '\0');
        const auto header = AudioToWAV::header(static_cast<uint32_t>(minimumAudioBytes));
        if (!fd || !writeAll(fd.get(), silence.data(), silence.size(), static_cast<off_t>(headerBytes + bytes))
            || !writeAll(fd.get(), header.data(), header.size(), 0))
            throw Exception(emptyString.append("cannot pad ").append(file));
        padded.push_back(file);
    }
    return padded;
}

String hintText(const String& trackFile)
{
    const std::string& path = trackFile.str();
    const size_t slash = path.rfind('/');
    return emptyString.append(slash == std::string::npos ? path : path.substr(slash + 1))
        .append(" is shorter than 4 seconds: padded with silence");
}

}  // namespace AudioPadding

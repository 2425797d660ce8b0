// The MP3, Ogg Vorbis and WAV header readers, on a file that holds the input, and the
// upload check on the same bytes, as a whole upload and as the head of a longer one.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "FuzzInput.h"
#include "audio/AudioHeaders.h"
#include "lang/Exception.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string path = [] {
        char name[] = "/tmp/zorvel-fuzz-audio-XXXXXX";
        int fd = ::mkstemp(name);
        if (fd < 0)
            std::abort();
        ::close(fd);
        return std::string(name);
    }();
    Fd fd = Sys::tryOpen(path.c_str(), O_WRONLY | O_TRUNC, 0600);
    if (!fd || (size > 0 && Sys::tryWrite(fd.get(), data, size) != static_cast<ssize_t>(size)))
        std::abort();
    fd.close();
    try {
        readMp3Info(String(path)).playingSeconds();
    } catch (const Exception&) {
    }
    try {
        readOggInfo(String(path)).playingSeconds();
    } catch (const Exception&) {
    }
    try {
        WavInfo wav = readWavInfo(String(path));
        wav.playingSeconds();
        wav.isCDFormat();
    } catch (const Exception&) {
    }
    for (const char* type : {"mp3", "ogg", "wav"}) {
        for (long long announced : {static_cast<long long>(size), static_cast<long long>(size) * 2 + 1}) {
            try {
                checkAudioHead(String(type), data, size, announced);
            } catch (const Exception&) {
            }
        }
    }
    return 0;
}

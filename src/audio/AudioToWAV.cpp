#include "audio/AudioToWAV.h"

#include <poll.h>
#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <cerrno>
#include <cstring>

#include "audio/AudioHeaders.h"
#include "io/Process.h"
#include "config/Config.h"
#include "io/Sys.h"
#include "lang/Exception.h"
#include "lang/Log.h"

namespace {

void put16(unsigned char* p, uint32_t v)
{
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}

void put32(unsigned char* p, uint32_t v)
{
    put16(p, v);
    put16(p + 2, v >> 16);
}

// Writes all size bytes unless the file refuses; how many went in.
size_t writeAll(int fd, const unsigned char* data, size_t size)
{
    size_t done = 0;
    while (done < size) {
        ssize_t n = Sys::tryWrite(fd, data + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    return done;
}

// A decoder message line, logged as the process runner logs program output.
void logMessage(pid_t pid, const std::string& line)
{
    if (line.empty() || Log::get().settings().logLevel < 5)
        return;
    char prefix[24];
    std::snprintf(prefix, sizeof prefix, "S%05d ", static_cast<int>(pid));
    Log::get().log(5, emptyString.append(prefix).append(line));
}

}  // namespace

AudioToWAV::AudioToWAV(std::vector<std::unique_ptr<Process>> stages) : stages_(std::move(stages))
{
    std::memset(outBuffer_, 0, sizeof outBuffer_);
    if (stages_.empty())
        throw Exception("internal error: no decoder");
}

void AudioToWAV::start()
{
    if (started_ || deciding_)
        return;
    started_ = true;
    Sys::Pipe input = Sys::pipe();
    Sys::setNonBlocking(input.writeEnd.get(), true);
    stages_.front()->setStdin(std::move(input.readEnd));
    for (size_t i = 0; i < stages_.size(); ++i) {
        Process& stage = *stages_[i];
        if (i > 0)
            stage.setStdin(stages_[i - 1]->takeStdout());
        stage.logArgs();
        stage.start(emptyString, true);
        messages_.push_back(Messages{stage.stderrFd(), stage.getPid(), {}});
    }
    decoderInput_ = std::move(input.writeEnd);
    if (directOutput_)
        return;
    decoderOutput_ = stages_.back()->stdoutFd();
    if (decoderOutput_ < 0)
        throw Exception("internal error: decoder without output");
}

bool AudioToWAV::writeInto(int trackFd)
{
    struct stat st;
    if (started_ || !Sys::tryFstat(trackFd, st) || st.st_size != 0)
        return false;
    const auto placeholder = header(0);
    if (Sys::tryWrite(trackFd, placeholder.data(), placeholder.size()) != static_cast<ssize_t>(placeholder.size()))
        return false;
    directOutput_ = Sys::dup(trackFd);
    stages_.back()->setStdout(Sys::dup(trackFd));
    directSize_ = headerSize;
    outLen_ = 0;
    deciding_ = cdAudioAsIs_;
    start();
    return true;
}

void AudioToWAV::discardUnstored()
{
    if (!directOutput_ || state_ == 3)
        return;
    // Its input closes first: a decoder that waits for input may not end on SIGTERM
    // alone (sox does not), and the wait for it would never end.
    decoderInput_.close();
    for (auto& stage : stages_)
        stage->terminate();
    // The piece handed out last is the one that could not be stored.
    handedOut_ -= lastPiece_;
    lastPiece_ = 0;
    if (!Sys::tryTruncate(directOutput_.get(), static_cast<off_t>(handedOut_)))
        Log::get().log(1, emptyString.append("AudioToWAV: ftruncate: ").append(Sys::errorText(errno)));
    directSize_ = handedOut_;
    total_ = std::max(handedOut_ - headerSize, 0LL);
    state_ = 3;
}

AudioToWAV::~AudioToWAV()
{
    decoderInput_.close();
    for (auto& stage : stages_)
        stage->terminate();
}

std::unique_ptr<Process> AudioToWAV::program(const char* key, std::initializer_list<const char*> args)
{
    auto process = std::make_unique<Process>(Config::get().getActiveValue(key));
    for (const char* arg : args)
        process->addArg(String(arg));
    return process;
}

void AudioToWAV::setInput(FILE* input)
{
    input_ = fileInput(input);
}

void AudioToWAV::setInput(BufferedInputStream& input)
{
    input_ = streamInput(input);
}

void AudioToWAV::setInput(AudioInput input)
{
    input_ = std::move(input);
}

void AudioToWAV::addInput(long long count)
{
    start();
    if (count > 0)
        pending_ += count;
}

void AudioToWAV::endInput()
{
    if (state_ == 0)
        state_ = 1;
    Log::get().debug("audioToWAV", "endInput: %lld bytes decoded so far", total_);
}

int AudioToWAV::nextPiece(const char*& data)
{
    start();
    if (directOutput_)
        return nextDirectPiece(data);
    data = outBuffer_;
    for (;;) {
        if (state_ == 3)
            return finish(data);
        waitIo();
        readDecoder();
        if (state_ == 3)
            return finish(data);
        if (outLen_ == bufferSize) {
            outLen_ = 0;
            return bufferSize;
        }
        bool wrote = false;
        if (!feedDecoder(wrote))
            return 0;
    }
}

bool AudioToWAV::feedDecoder(bool& wrote)
{
    if (pending_ == 0) {
        if (state_ == 0)
            return false;
        if (state_ == 1 && inPos_ == inLen_) {
            decoderInput_.close();
            state_ = 2;
            Log::get().debug("audioToWAV", "decoder input closed after %lld bytes", sourceBytes_);
        }
    }
    if (inPos_ == inLen_ && pending_ > 0 && decoderInput_)
        refill();
    int before = inPos_;
    if (inPos_ < inLen_ && decoderInput_)
        writeDecoder();
    wrote = inPos_ != before;
    return true;
}

// The same steps as nextPiece, but the decoder writes the file: the pieces are the
// file's bytes in the same steps of bufferSize, counted as the file grows.
int AudioToWAV::nextDirectPiece(const char*& data)
{
    data = nullptr;
    if (deciding_ && state_ != 3 && !decide())
        return 0;
    for (;;) {
        if (directSize_ - handedOut_ >= bufferSize) {
            handedOut_ += bufferSize;
            lastPiece_ = bufferSize;
            return bufferSize;
        }
        if (state_ == 3) {
            outLen_ = static_cast<int>(directSize_ - handedOut_);
            // A decoder that ended before its input gives nothing more, as in the
            // piped form, whose unfinished piece is dropped.
            if ((pending_ > 0 || inPos_ < inLen_) && Sys::tryTruncate(directOutput_.get(), static_cast<off_t>(handedOut_)))
                directSize_ = handedOut_;
            int n = finish(data);
            data = nullptr;
            handedOut_ += n;
            lastPiece_ = n;
            return n;
        }
        if (copying_) {
            if (!copyStep())
                return 0;
            continue;
        }
        bool wrote = false;
        if (!feedDecoder(wrote))
            return 0;
        // Waits only when no input went to the decoder: otherwise there is more to give it.
        if (!wrote)
            waitIo();
        measureOutput();
    }
}

bool AudioToWAV::decide()
{
    if (pending_ == 0) {
        if (state_ == 0)
            return false;
        // A source without a byte: the decoder tells what it makes of it.
        deciding_ = false;
        start();
        return true;
    }
    refill();
    deciding_ = false;
    if (std::optional<CDAudioData> cd = findCDAudioData(inBuffer_, static_cast<size_t>(inLen_))) {
        copying_ = true;
        inPos_ = static_cast<int>(std::min<size_t>(cd->offset, static_cast<size_t>(inLen_)));
        copyLeft_ = static_cast<long long>(cd->size) - static_cast<long long>(cd->size % 4);
        Log::get().debug("audioToWAV", "CD audio stored as it is: %u bytes announced", cd->size);
        return true;
    }
    start();
    return true;
}

bool AudioToWAV::copyStep()
{
    if (copyLeft_ == 0) {
        // The data chunk is complete: whatever follows it is no audio (the decoder
        // stops reading there). The rest of this upload is read and dropped.
        skipInput(input_, pending_);
        pending_ = 0;
        inPos_ = inLen_ = 0;
        state_ = 3;
        return true;
    }
    const long long available = inLen_ - inPos_;
    if (available >= 4) {
        long long n = std::min(available, copyLeft_);
        n -= n % 4;
        if (writeAll(directOutput_.get(), inBuffer_ + inPos_, static_cast<size_t>(n)) != static_cast<size_t>(n)) {
            // As a decoder that cannot write: its track ends with what the file holds.
            Log::get().log(1, emptyString.append("AudioToWAV: write: ").append(Sys::errorText(errno)));
            struct stat st;
            if (Sys::tryFstat(directOutput_.get(), st))
                directSize_ = static_cast<long long>(st.st_size);
            total_ = std::max(directSize_ - headerSize, 0LL);
            state_ = 3;
            return true;
        }
        inPos_ += static_cast<int>(n);
        copyLeft_ -= n;
        directSize_ += n;
        total_ += n;
        return true;
    }
    if (pending_ > 0) {
        refill();
        return true;
    }
    if (state_ == 0)
        return false;
    // The source has ended: an incomplete sample frame at its end is no audio.
    inPos_ = inLen_ = 0;
    state_ = 3;
    return true;
}

// The file's size; once the last stage's messages have ended, the decoder is waited
// for, and what it wrote is all there is.
void AudioToWAV::measureOutput()
{
    bool ended = messages_.empty() || messages_.back().fd < 0;
    if (ended)
        stages_.back()->getResult();
    struct stat st;
    if (Sys::tryFstat(directOutput_.get(), st))
        directSize_ = static_cast<long long>(st.st_size);
    total_ = std::max(directSize_ - headerSize, 0LL);
    if (ended && state_ != 3) {
        state_ = 3;
        Log::get().debug("audioToWAV", "decoder output ended after %lld bytes", total_);
    }
}

// The decoder's output has ended: hand out the rest, or report why there is none.
int AudioToWAV::finish(const char*& data)
{
    data = outBuffer_;
    if (pending_ > 0 || inPos_ < inLen_) {
        skipInput(input_, pending_);
        pending_ = 0;
        inPos_ = inLen_ = 0;
        outLen_ = 0;
        noAudioReported_ = true;  // this track has its failure already
        throw Exception("unexpected end of converter");
    }
    if (producedNoAudio() && !noAudioReported_) {
        noAudioReported_ = true;
        outLen_ = 0;
        throw Exception("no audio data found in track");
    }
    int n = outLen_;
    outLen_ = 0;
    return n;
}

void AudioToWAV::waitIo()
{
    std::vector<struct pollfd> fds;
    if (decoderOutput_ >= 0)
        fds.push_back({decoderOutput_, POLLIN, 0});
    // Only when there is something to write: a writable pipe would wake at once.
    if (decoderInput_ && (!directOutput_ || inPos_ < inLen_))
        fds.push_back({decoderInput_.get(), POLLOUT, 0});
    const size_t firstMessage = fds.size();
    std::vector<Messages*> polled;
    for (Messages& m : messages_) {
        if (m.fd >= 0) {
            fds.push_back({m.fd, POLLIN, 0});
            polled.push_back(&m);
        }
    }
    // A decoder that writes the file itself shows its progress only there: looked at
    // a few times a second.
    if (Sys::poll(fds.data(), fds.size(), directOutput_ ? 20 : -1) < 0)
        throw Exception("poll failed: %s", Sys::errorText(errno).c_str());
    for (size_t i = 0; i < polled.size(); ++i) {
        if (fds[firstMessage + i].revents != 0)
            readMessages(*polled[i]);
    }
}

// Messages are read as they come, so that a talkative decoder never blocks on a
// full pipe for its standard error.
void AudioToWAV::readMessages(Messages& m)
{
    char buffer[4096];
    ssize_t n = Sys::tryRead(m.fd, buffer, sizeof buffer);
    if (n <= 0) {
        logMessage(m.pid, m.partial);
        m.partial.clear();
        m.fd = -1;
        return;
    }
    for (ssize_t i = 0; i < n; ++i) {
        char c = buffer[i];
        if (c == '\n' || c == '\r') {
            logMessage(m.pid, m.partial);
            m.partial.clear();
        } else if (m.partial.size() < 1024) {
            m.partial += c;
        }
    }
}

void AudioToWAV::readDecoder()
{
    ssize_t n = stages_.back()->readStdout(outBuffer_ + outLen_, static_cast<size_t>(bufferSize - outLen_));
    if (n == 0) {
        state_ = 3;
        Log::get().debug("audioToWAV", "decoder output ended after %lld bytes", total_);
    } else if (n > 0) {
        outLen_ += static_cast<int>(n);
        total_ += n;
    }
}

void AudioToWAV::refill()
{
    const int kept = inLen_ - inPos_;
    if (kept > 0 && inPos_ > 0)
        std::memmove(inBuffer_, inBuffer_ + inPos_, static_cast<size_t>(kept));
    inPos_ = 0;
    inLen_ = kept;
    size_t want = static_cast<size_t>(std::min<long long>(pending_, inputBufferSize - kept));
    size_t got = input_ ? input_(inBuffer_ + kept, want) : 0;
    if (got == 0) {
        // Nothing more can come: later calls must not wait for these bytes again.
        pending_ = 0;
        throw Exception("unexpected end of inStream");
    }
    const bool first = sourceBytes_ == 0;
    inLen_ = kept + static_cast<int>(got);
    pending_ -= static_cast<long long>(got);
    sourceBytes_ += static_cast<long long>(got);
    if (first && !headType_.isEmpty()) {
        try {
            checkAudioHead(headType_, inBuffer_, got, static_cast<long long>(got) + pending_);
        } catch (const Exception& fault) {
            refuseHead(fault);
        }
    }
}

// The decoder never sees a head that cannot be decoded: it stops, the rest of the
// announced input is dropped, and the track ends without audio.
void AudioToWAV::refuseHead(const Exception& fault)
{
    Log::get().debug("audioToWAV", "refused before decoding: %s", fault.message().c_str());
    skipInput(input_, pending_);
    pending_ = 0;
    inPos_ = inLen_ = 0;
    decoderInput_.close();
    for (auto& stage : stages_)
        stage->terminate();
    if (directOutput_) {
        Sys::tryTruncate(directOutput_.get(), static_cast<off_t>(handedOut_));
        directSize_ = handedOut_;
    }
    outLen_ = 0;
    state_ = 3;
    noAudioReported_ = true;  // this track has its failure already
    throw Exception(fault.message());
}

void AudioToWAV::writeDecoder()
{
    ssize_t n = Sys::tryWrite(decoderInput_.get(), inBuffer_ + inPos_, static_cast<size_t>(inLen_ - inPos_));
    if (n > 0) {
        inPos_ += static_cast<int>(n);
    } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
        // The decoder no longer reads (EPIPE): its output will end, and with it the track.
        Log::get().debug("audioToWAV", "decoder input: %s", Sys::errorText(errno).c_str());
        decoderInput_.close();
    }
}

std::array<unsigned char, AudioToWAV::headerSize> AudioToWAV::header(uint32_t dataSize)
{
    std::array<unsigned char, headerSize> h{};
    unsigned char* p = h.data();
    std::memcpy(p, "RIFF", 4);
    put32(p + 4, dataSize + 36);
    std::memcpy(p + 8, "WAVE", 4);
    std::memcpy(p + 12, "fmt ", 4);
    put32(p + 16, 16);
    put16(p + 20, 1);       // PCM
    put16(p + 22, 2);       // channels
    put32(p + 24, 44100);   // samples per second
    put32(p + 28, 176400);  // bytes per second
    put16(p + 32, 4);       // block alignment
    put16(p + 34, 16);      // bits per sample
    std::memcpy(p + 36, "data", 4);
    put32(p + 40, dataSize);
    return h;
}

bool AudioToWAV::writeHeader(FILE* track) const
{
    // The header states what the file holds, which is less than what was decoded when
    // storing stopped early (the session's size limit, a full disk).
    long long dataSize = total_;
    struct stat st;
    if (std::fflush(track) == 0 && Sys::tryFstat(fileno(track), st))
        dataSize = std::max<long long>(0, static_cast<long long>(st.st_size) - headerSize);
    dataSize = std::min<long long>(dataSize, 0xFFFFFFFFLL - 36);
    dataSize -= dataSize % 4;  // whole stereo samples
    const auto h = header(static_cast<uint32_t>(dataSize));
    if (std::fseek(track, 0, SEEK_SET) != 0 || std::fwrite(h.data(), 1, h.size(), track) != h.size() ||
        std::fflush(track) != 0) {
        Log::get().log(1, emptyString.append("AudioToWAV::writeHeader: ").append(Sys::errorText(errno)));
        return false;
    }
    Log::get().debug("audioToWAV", "writeHeader: %lld bytes of audio", dataSize);
    return true;
}

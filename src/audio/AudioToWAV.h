#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <sys/types.h>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "audio/AudioInput.h"
#include "io/Fd.h"
#include "lang/String.h"
#include "audio/TrackConverter.h"

class BufferedInputStream;
class Exception;
class Process;

// Turns the source bytes of an audio upload into a CD audio track (WAV, 44 100 Hz,
// 16-bit, stereo) while they arrive, by pumping them through a decoder program.
//
// Use: setInput, any number of addInput + nextPiece rounds, endInput, nextPiece until
// it returns 0, writeHeader, destroy. The pieces handed out are the track file's
// content in order: the first begins with headerSize placeholder bytes, which
// writeHeader overwrites at the end.
//
// The pump never blocks on the decoder: it waits for the decoder's output, its input
// and its messages in one poll, writes only what fits and reads only what is there.
// It blocks only while reading source bytes the caller has announced.
class AudioToWAV : public TrackConverter {
public:
    static constexpr int bufferSize = 4096;
    // Source bytes are read and handed to the decoder in pieces of up to this many:
    // an uncompressed source is as large as the track.
    static constexpr int inputBufferSize = 65536;
    static constexpr int headerSize = 44;

    // Prepares the decoder, which starts with the first input or writeInto: the stages (programs with their arguments, not started) form
    // one pipeline; the first reads the source on its standard input, each feeds the
    // next, the last writes raw 16-bit little-endian stereo PCM at 44 100 Hz. Their
    // standard error is kept apart from the audio and logged at level 5. The start
    // throws the texts of Process::start and "pipe2: ...".
    explicit AudioToWAV(std::vector<std::unique_ptr<Process>> stages);
    // Closes the decoder's input, then terminates and reaps every stage.
    ~AudioToWAV() override;

    AudioToWAV(const AudioToWAV&) = delete;
    AudioToWAV& operator=(const AudioToWAV&) = delete;

    // The source from now on; the object must outlive its use here.
    void setInput(FILE* input) override;
    void setInput(BufferedInputStream& input) override;
    void setInput(AudioInput input);
    // count more source bytes are to be read from the input.
    void addInput(long long count) override;
    // No more input will be announced.
    void endInput() override;

    // The next piece of the track: data points to it (valid until the next call) and
    // the length is returned: bufferSize while the audio goes on; the rest (possibly 0)
    // once the decoder has finished; 0 when all announced input has gone to the
    // decoder and the end of input is not announced yet. After a failure it returns 0.
    // Throws "unexpected end of inStream" (the input ended before the announced
    // bytes), "unexpected end of converter" (the decoder ended while source bytes were
    // still pending: they are read from the input and discarded first, so that the
    // input stays in step), "no audio data found in track" (the decoder ended without
    // any audio from a non-empty source; thrown once).
    int nextPiece(const char*& data) override;

    // Writes the WAV header at the start of the track file and flushes it. The header
    // describes the audio that the file holds after its headerSize bytes, so a track
    // whose storing stopped early still gets a header that matches it. Returns false
    // (logged at level 1) when the file cannot be written.
    bool writeHeader(FILE* track) const override;

    // The last stage writes into the track file itself, after the header's place (44
    // zero bytes written here); the pieces are then counted in the file. Only before
    // the decoder has started and for an empty file; otherwise false.
    bool writeInto(int trackFd) override;
    // After the last piece handed out could not be stored: the decoder stops and the
    // file is cut back to the pieces before it.
    void discardUnstored() override;
    // The first source bytes (up to inputBufferSize) are checked as the head of a file
    // of this type ("wav", "mp3", "ogg") before the decoder gets them: a head that
    // cannot be decoded stops the track, its announced input is read and dropped,
    // and nextPiece throws the fault (see checkAudioHead). Not checked by default.
    void checkHead(const String& type) { headType_ = type; }
    // When the decoder writes the track itself (writeInto): a WAV source whose head
    // shows samples that are CD audio already (findCDAudioData) is stored as it is,
    // without starting the decoder; the track's bytes and pieces are the ones the
    // decoder makes of such a source: the samples of the data chunk up to its
    // announced size or the end of the source, in whole sample frames. The decision
    // falls on the first source bytes read; when they do not show such a head, the
    // decoder starts and gets them. Off by default.
    void storeCDAudioAsIs(bool on) { cdAudioAsIs_ = on; }
    // The source's samples are stored as they are.
    bool storesAsIs() const { return copying_; }
    // The 44-byte header of a CD audio track with dataSize bytes of audio.
    static std::array<unsigned char, headerSize> header(uint32_t dataSize);

    // 0 input continues, 1 end of input announced, 2 decoder's input closed,
    // 3 decoder's output ended.
    int state() const { return state_; }
    // Decoded bytes read from the decoder so far.
    long long total() const { return total_; }
    // Source bytes handed to the decoder so far.
    long long sourceBytes() const { return sourceBytes_; }
    // The decoder has ended and found no audio in a non-empty source: such a track is
    // not worth keeping.
    bool producedNoAudio() const override { return state_ == 3 && total_ == 0 && sourceBytes_ > 0; }

    // One decoder stage: the program named by the configuration key (its
    // "<key> does not exist" or "invalid item in getActiveValue" thrown) with args.
    static std::unique_ptr<Process> program(const char* key, std::initializer_list<const char*> args);

private:
    struct Messages {
        int fd = -1;
        pid_t pid = -1;
        std::string partial;
    };

    void start();
    void waitIo();
    int nextDirectPiece(const char*& data);
    // Reads the first source bytes and either takes them as CD audio or starts the
    // decoder. False when no input is announced yet.
    bool decide();
    // One step of storing CD audio as it is: writes whole sample frames of the data
    // chunk into the track, refills from the source, ends at the data chunk's end or
    // the source's. False when nothing is pending and no end was announced.
    bool copyStep();
    // One step of the decoder's input, shared by both forms: closes it once the source
    // ended and everything went in, refills from the source, writes what the pipe
    // takes; wrote tells whether any byte went in. False when nothing is pending and
    // no end was announced: there is nothing to wait for yet.
    bool feedDecoder(bool& wrote);
    void measureOutput();
    void readMessages(Messages& messages);
    void readDecoder();
    // Reads the next source bytes; unwritten bytes in the buffer are kept before them.
    void refill();
    void refuseHead(const Exception& fault);
    void writeDecoder();
    int finish(const char*& data);

    std::vector<std::unique_ptr<Process>> stages_;
    Fd decoderInput_;  // write end of the first stage's standard input
    int decoderOutput_ = -1;
    std::vector<Messages> messages_;

    AudioInput input_;
    long long pending_ = 0;
    unsigned char inBuffer_[inputBufferSize];
    int inPos_ = 0;
    int inLen_ = 0;
    char outBuffer_[bufferSize];
    int outLen_ = headerSize;
    long long total_ = 0;
    long long sourceBytes_ = 0;
    int state_ = 0;
    bool noAudioReported_ = false;
    String headType_;
    bool started_ = false;
    // The track file the decoder writes itself (our own descriptor of it), its size
    // when last measured, and the bytes of it handed out as pieces.
    Fd directOutput_;
    long long directSize_ = 0;
    long long handedOut_ = 0;
    int lastPiece_ = 0;
    // CD audio stored as it is: allowed, the decision still to come, chosen, and the
    // bytes of whole sample frames the data chunk still holds.
    bool cdAudioAsIs_ = false;
    bool deciding_ = false;
    bool copying_ = false;
    long long copyLeft_ = 0;
};

#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "lang/String.h"
#include "audio/TrackConverter.h"

// The converter of an audio track that uploads are storing, together with what the
// track needs when it ends: whoever lets the converter go (the next track, the burn,
// the end of the session) finishes the track with it, so the stored audio always
// gets the header that describes it.
class UploadAudioTrack : public TrackConverter {
public:
    using Finisher = std::function<void(UploadAudioTrack& track)>;

    UploadAudioTrack(std::unique_ptr<TrackConverter> converter, const String& path, int number, Finisher finish)
        : converter_(std::move(converter)), path_(path), number_(number), finish_(std::move(finish))
    {
    }
    // Finishes the track; never throws (a failure while closing never reaches a client).
    ~UploadAudioTrack() override;

    void setInput(FILE* input) override { converter_->setInput(input); }
    void setInput(BufferedInputStream& input) override { converter_->setInput(input); }
    void addInput(long long count) override { converter_->addInput(count); }
    void endInput() override { converter_->endInput(); }
    int nextPiece(const char*& data) override { return converter_->nextPiece(data); }
    bool writeHeader(FILE* track) const override { return converter_->writeHeader(track); }
    bool producedNoAudio() const override { return converter_->producedNoAudio(); }
    bool writeInto(int trackFd) override { return converter_->writeInto(trackFd); }
    void discardUnstored() override { converter_->discardUnstored(); }

    const String& path() const { return path_; }
    int number() const { return number_; }

    // Once storing a piece has failed, nothing more is stored into the track, so that
    // it holds an unbroken beginning of the audio; later uploads into it report the
    // same failure.
    const std::optional<String>& failure() const { return failure_; }
    void setFailure(const String& message) { failure_ = message; }

private:
    std::unique_ptr<TrackConverter> converter_;
    const String path_;
    const int number_;
    Finisher finish_;
    std::optional<String> failure_;
};

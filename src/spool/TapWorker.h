#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>

#include "spool/UploadTap.h"

// Feeds an upload's pieces to its tap on a thread of its own, so that a tap that
// does real work (a digest) runs beside the copy instead of after each piece. One
// piece is in work at a time: the caller must not touch a piece's bytes until the
// next give (or finish) has returned, which is what two alternating buffers need.
class TapWorker {
public:
    explicit TapWorker(UploadTap& tap);
    // Waits for the piece in work.
    ~TapWorker();
    TapWorker(const TapWorker&) = delete;
    TapWorker& operator=(const TapWorker&) = delete;

    // Waits until the previous piece is done, then hands this one over.
    void give(const void* data, size_t length);
    // Waits until the piece in work is done.
    void finish();

private:
    void run();

    UploadTap& tap_;
    std::mutex mutex_;  // guards the fields below
    std::condition_variable changed_;
    const void* data_ = nullptr;
    size_t length_ = 0;
    bool busy_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

#pragma once

#include <atomic>

// How many uploads are being stored right now, over all fronts: one guard lives
// for as long as one upload reads its data.
class UploadCount {
public:
    static int current() { return count_.load(); }

    class Guard {
    public:
        Guard() { count_.fetch_add(1); }
        ~Guard() { count_.fetch_sub(1); }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
    };

private:
    static inline std::atomic<int> count_{0};
};

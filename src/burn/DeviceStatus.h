#pragma once

#include <array>
#include <atomic>
#include <ctime>
#include <mutex>

#include "lang/String.h"

// Who reserved a device, as the status page shows it ("clientTag@peerAddress").
struct DeviceHolder {
    String clientTag;
    String peerAddress;
    time_t since = 0;  // when the reservation started

    bool empty() const { return clientTag.isEmpty() && peerAddress.isEmpty(); }
    bool operator==(const DeviceHolder&) const = default;
};

// Runtime state of one writer or reader. Only the thread of the job that holds the
// device writes it; the status page and the store read it without a lock, so every
// number is atomic and a reader sees at worst a slightly stale value. The holder's
// text is a copy under its own lock: the status page never reaches the job itself.
struct DeviceStatus {
    // Activity codes. Writers: free .. verifying; readers: free, taken, reading.
    static constexpr int free = 0;
    static constexpr int reserved = 1;  // taken, or waiting for a medium, or between steps
    static constexpr int blanking = 2;
    static constexpr int creatingImage = 3;
    static constexpr int writing = 4;
    static constexpr int fixating = 5;
    static constexpr int verifying = 6;
    static constexpr int reading = 7;  // a reader while it is the source of a copy

    std::atomic<int> fifo{100};          // percent, cdrecord's fifo while writing
    std::atomic<int> state{free};
    std::atomic<int> percent{0};         // progress of the current activity
    std::atomic<time_t> deadline{0};     // end of a reservation waiting for a medium

    // A copy of who reserved the device; empty when none.
    void setHolder(const DeviceHolder& holder);
    void clearHolder() { setHolder(DeviceHolder()); }
    DeviceHolder holder() const;

    void reset();

private:
    mutable std::mutex holderLock_;
    DeviceHolder holder_;
};

// The writer table or the reader table: ten entries, entry i for device i in the
// order of the configured device list; only the first device-count entries are used.
// The mutex is held only while a free entry is chosen and marked.
class DeviceTable {
public:
    static constexpr int size = 10;

    DeviceStatus& operator[](int index) { return entries_.at(static_cast<size_t>(index)); }
    const DeviceStatus& operator[](int index) const { return entries_.at(static_cast<size_t>(index)); }

    // Marks the first free entry among the first deviceCount as reserved and returns
    // its number; -1 when none is free.
    int takeFirstFree(int deviceCount);

    // A writer that is writing and whose fifo is not full needs the disk for itself:
    // the spool holds back its writes and deletions meanwhile.
    bool writerNeedsDisk() const;

    // Every entry back to its initial values (tests, and a table not in use).
    void resetAll();

    static DeviceTable& writers();
    static DeviceTable& readers();

private:
    std::array<DeviceStatus, size> entries_;
    std::mutex mutex_;
};

// The status text of a writer state code; "" for an unknown code.
const char* writerStateText(int state);

/*
 * Keeps the state of writers and readers in two process-wide tables that job threads and the
 * status page share. Numbers are atomics and are used without a lock; the holder's texts are
 * copied in and out under a lock of their own.
 */
#include "burn/DeviceStatus.h"

void DeviceStatus::setHolder(const DeviceHolder& holder)
{
    std::lock_guard<std::mutex> guard(holderLock_);
    holder_ = holder;
}

DeviceHolder DeviceStatus::holder() const
{
    std::lock_guard<std::mutex> guard(holderLock_);
    return holder_;
}

void DeviceStatus::reset()
{
    fifo = 100;
    clearHolder();
    state = free;
    percent = 0;
    deadline = 0;
}

int DeviceTable::takeFirstFree(int deviceCount)
{
    std::lock_guard<std::mutex> guard(mutex_);
    // With 12 configured devices just the first 10 can be taken; a count of 0 gives -1.
    int n = deviceCount < size ? deviceCount : size;
    for (int i = 0; i < n; ++i) {
        // Set again in each round, because a failed exchange overwrites it with the state it
        // found. Without that the next round could match a busy entry.
        int expected = DeviceStatus::free;
        if (entries_[static_cast<size_t>(i)].state.compare_exchange_strong(expected, DeviceStatus::reserved))
            return i;
    }
    return -1;
}

bool DeviceTable::writerNeedsDisk() const
{
    for (const DeviceStatus& entry : entries_)
        if (entry.state == DeviceStatus::writing && entry.fifo <= 99)
            return true;
    return false;
}

void DeviceTable::resetAll()
{
    std::lock_guard<std::mutex> guard(mutex_);
    for (DeviceStatus& entry : entries_)
        entry.reset();
}

DeviceTable& DeviceTable::writers()
{
    static DeviceTable table;
    return table;
}

DeviceTable& DeviceTable::readers()
{
    static DeviceTable table;
    return table;
}

const char* writerStateText(int state)
{
    static const char* const texts[] = {
        "<i18n>free</i18n>",
        "<i18n>reserved</i18n>",
        "<i18n>blanking CD-RW</i18n> (cdrecord)",
        "<i18n>creating image</i18n> (mkisofs)",
        "<i18n>writing</i18n> (cdrecord)",
        "<i18n>fixating</i18n> (cdrecord)",
        "<i18n>verifying</i18n>",
    };
    // The texts stand in the order of the codes 0 to 6. DeviceStatus::reading is 7 and so yields
    // "".
    if (state < 0 || state >= static_cast<int>(sizeof texts / sizeof texts[0]))
        return "";
    return texts[state];
}

/*
 * Stores characters in a std::string and checks each caller-supplied position as an int before it
 * is cast to std::size_t, where a negative value would turn into a huge one. Every constructor
 * ends in countConstruction and the destructor takes one off existingCount, so the process-wide
 * counts stay right only if a new constructor does the same. The static range checks also serve
 * String, and the searches go to TextSearch.
 */
#include "lang/StringBuffer.h"

#include "lang/Exception.h"
#include "lang/Log.h"
#include "lang/String.h"
#include "lang/TextSearch.h"

#include <atomic>
#include <cstring>

namespace {
// The counters publish no other data between threads, so relaxed ordering is enough. It also means
// that two counts read one after the other need not belong to the same moment.
std::atomic<long> createdCount{0};
std::atomic<long> existingCount{0};
// With the start value 100, the first report comes when 101 buffers exist at once.
std::atomic<long> threshold{100};
}  // namespace

// Uses the value that its own fetch_add produced for existing, so each thread tests the count its
// construction reached, while created may already include constructions by other threads.
void StringBuffer::countConstruction() {
    createdCount.fetch_add(1, std::memory_order_relaxed);
    long existing = existingCount.fetch_add(1, std::memory_order_relaxed) + 1;
    long created = createdCount.load(std::memory_order_relaxed);
    long limit = threshold.load(std::memory_order_relaxed);
    // A failed exchange reloads limit, and the condition is tested again with it. If 101 and 102
    // are reached by two threads at threshold 100, one raises it to 110 and logs; the other then
    // sees 110 and leaves without a report.
    while (existing > limit) {
        // Only the construction that raises the threshold reports.
        if (threshold.compare_exchange_weak(limit, limit + 10, std::memory_order_relaxed)) {
            Log::get().log(1, emptyString.append("StringBuffer: no = ")
                                  .append(created)
                                  .append(" existing = ")
                                  .append(existing));
            break;
        }
    }
}

long StringBuffer::created() { return createdCount.load(std::memory_order_relaxed); }
long StringBuffer::existing() { return existingCount.load(std::memory_order_relaxed); }
long StringBuffer::reportThreshold() { return threshold.load(std::memory_order_relaxed); }

StringBuffer::StringBuffer(int capacity) {
    // A zero or negative capacity is ignored; cast to std::size_t, a negative one would ask for an
    // enormous reservation.
    if (capacity > 0) {
        chars_.reserve(static_cast<std::size_t>(capacity));
    }
    countConstruction();
}

StringBuffer::StringBuffer(const char* text) : chars_(TextSearch::textOf(text)) { countConstruction(); }
StringBuffer::StringBuffer(const std::string& text) : chars_(text) { countConstruction(); }
StringBuffer::StringBuffer(std::string&& text) : chars_(std::move(text)) { countConstruction(); }
StringBuffer::StringBuffer(const String& text) : chars_(text.str()) { countConstruction(); }
StringBuffer::StringBuffer(const StringBuffer& other) : chars_(other.chars_) { countConstruction(); }

// The source remains a living, counted object, so a move raises existing by one until either of
// the two is destroyed.
StringBuffer::StringBuffer(StringBuffer&& other) noexcept : chars_(std::move(other.chars_)) {
    // Counted like any construction; a report that fails to log is not worth a terminate.
    try {
        countConstruction();
    } catch (...) {
    }
}

// Assignment replaces characters but creates no object, so neither assignment operator touches the
// counts.
StringBuffer& StringBuffer::operator=(const StringBuffer& other) = default;
StringBuffer& StringBuffer::operator=(StringBuffer&& other) noexcept = default;

// Balances the single increment made by the constructor; createdCount never goes down.
StringBuffer::~StringBuffer() {
    existingCount.fetch_sub(1, std::memory_order_relaxed);
}

// Valid indexes run from 0 to length - 1. Index 5 at length 3 gives the message
// "StringBuffer::charAt: index = 5, len = 3" when operation is "StringBuffer::charAt:".
void StringBuffer::checkIndex(const char* operation, int index, int length) {
    if (index < 0 || index >= length) {
        throw Exception(emptyString.append(operation)
                            .append(" index = ")
                            .append(index)
                            .append(", len = ")
                            .append(length));
    }
}

// Equal bounds are allowed, even at the end: 3 and 3 at length 3 select an empty range, whereas 2
// and 1 throw.
void StringBuffer::checkRange(int beginIndex, int endIndex, int length) {
    if (beginIndex < 0 || beginIndex > endIndex || endIndex > length) {
        throw Exception(emptyString.append("StringBuffer::substring:")
                            .append(" beginIndex = ")
                            .append(beginIndex)
                            .append(", endIndex = ")
                            .append(endIndex)
                            .append(", len = ")
                            .append(length));
    }
}

namespace {
// An insert position may be the end of the buffer, but not beyond it.
void checkInsertIndex(int index, int length) {
    if (index < 0 || index > length) {
        throw Exception(emptyString.append("StringBuffer::insert:")
                            .append(" index = ")
                            .append(index)
                            .append(", len = ")
                            .append(length));
    }
}
}  // namespace

char StringBuffer::charAt(int index) const {
    checkIndex("StringBuffer::charAt:", index, length());
    return chars_[static_cast<std::size_t>(index)];
}

void StringBuffer::setCharAt(int index, char c) {
    checkIndex("StringBuffer::setCharAt:", index, length());
    chars_[static_cast<std::size_t>(index)] = c;
}

// The result is a buffer of its own and is counted like any other.
StringBuffer StringBuffer::substring(int beginIndex, int endIndex) const {
    checkRange(beginIndex, endIndex, length());
    return StringBuffer(chars_.substr(static_cast<std::size_t>(beginIndex),
                                      static_cast<std::size_t>(endIndex - beginIndex)));
}

void StringBuffer::insert(int index, char c) {
    checkInsertIndex(index, length());
    chars_.insert(chars_.begin() + index, c);
}

// Widened so that one overload does both the position check and the decimal formatting.
void StringBuffer::insert(int index, int value) {
    insert(index, static_cast<long long>(value));
}

void StringBuffer::insert(int index, long long value) {
    checkInsertIndex(index, length());
    chars_.insert(static_cast<std::size_t>(index), std::to_string(value));
}

// A null text inserts "<null>". append(const char*) also comes through here, with the current
// length as index, which the check accepts.
void StringBuffer::insert(int index, const char* text) {
    checkInsertIndex(index, length());
    chars_.insert(static_cast<std::size_t>(index), TextSearch::textOf(text));
}

void StringBuffer::insert(int index, const std::string& text) {
    checkInsertIndex(index, length());
    chars_.insert(static_cast<std::size_t>(index), text);
}

void StringBuffer::insert(int index, const StringBuffer& other, int from, int count) {
    checkInsertIndex(index, length());
    // Written as a subtraction because from + count could overflow an int; count is already known
    // not to be negative here. With a source length of 5 and count 2, from may be at most 3.
    if (from < 0 || count < 0 || from > other.length() - count) {
        throw Exception(emptyString.append("StringBuffer::insert:")
                            .append(" from = ")
                            .append(from)
                            .append(", count = ")
                            .append(count)
                            .append(", len = ")
                            .append(other.length()));
    }
    // Copied first: the source may be this buffer.
    std::string part = other.chars_.substr(static_cast<std::size_t>(from), static_cast<std::size_t>(count));
    chars_.insert(static_cast<std::size_t>(index), part);
}

void StringBuffer::remove(int from, int to) {
    // from may equal the length, in which case nothing is deleted. to has no upper limit here, as
    // the branch below handles it.
    if (from < 0 || from > to || from > length()) {
        throw Exception(emptyString.append("StringBuffer::remove:")
                            .append(" from = ")
                            .append(from)
                            .append(", to = ")
                            .append(to)
                            .append(", len = ")
                            .append(length()));
    }
    // "abcdef" with 2 and 4 becomes "abef"; with 2 and 99 it is cut to "ab".
    if (to >= length()) {
        chars_.resize(static_cast<std::size_t>(from));
    } else {
        chars_.erase(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from));
    }
}

bool StringBuffer::equals(const char* text) const {
    return TextSearch::equals(chars_, text);
}

bool StringBuffer::equalsIgnoreCase(const char* text) const {
    return TextSearch::equalsIgnoreCase(chars_, text);
}

bool StringBuffer::startsWith(const char* text) const {
    return TextSearch::startsWith(chars_, text);
}

bool StringBuffer::endsWith(const char* text) const {
    return TextSearch::endsWith(chars_, text);
}

// A negative from searches from the start, and one beyond the end gives -1.
int StringBuffer::indexOf(const char* text, int from) const {
    return TextSearch::indexOf(chars_, text, from);
}

int StringBuffer::lastIndexOf(const char* text) const {
    return TextSearch::lastIndexOf(chars_, text);
}

String StringBuffer::toString() const {
    return String(chars_);
}

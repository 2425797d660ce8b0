#pragma once

#include <string>

class String;

// Growable character store. Every construction and destruction is counted
// process-wide (created, existing); the status page shows the counts.
// Failures: charAt, setCharAt, substring, insert and remove throw Exception for
// positions out of range.
class StringBuffer {
public:
    explicit StringBuffer(int capacity = 16);
    StringBuffer(const char* text);  // a null pointer gives "<null>"
    StringBuffer(const std::string& text);
    StringBuffer(std::string&& text);
    StringBuffer(const String& text);
    StringBuffer(const StringBuffer& other);
    StringBuffer(StringBuffer&& other) noexcept;
    StringBuffer& operator=(const StringBuffer& other);
    StringBuffer& operator=(StringBuffer&& other) noexcept;
    ~StringBuffer();

    char charAt(int index) const;
    void setCharAt(int index, char c);
    // Characters from beginIndex up to but excluding endIndex.
    StringBuffer substring(int beginIndex, int endIndex) const;

    void insert(int index, char c);
    void insert(int index, int value);  // decimal form
    void insert(int index, long long value);
    void insert(int index, const char* text);
    void insert(int index, const std::string& text);
    void insert(int index, const StringBuffer& other, int from, int count);
    StringBuffer& append(const char* text) { insert(length(), text); return *this; }
    StringBuffer& append(const std::string& text) { chars_ += text; return *this; }
    StringBuffer& append(char c) { chars_ += c; return *this; }
    StringBuffer& append(int value) { insert(length(), value); return *this; }
    StringBuffer& append(long long value) { insert(length(), value); return *this; }
    // Deletes the characters from `from` up to but excluding `to`; a `to` beyond the
    // end cuts the buffer at `from`.
    void remove(int from, int to);

    bool equals(const char* text) const;
    bool equalsIgnoreCase(const char* text) const;
    bool startsWith(const char* text) const;
    bool endsWith(const char* text) const;
    int indexOf(const char* text, int from = 0) const;
    int lastIndexOf(const char* text) const;

    int length() const { return static_cast<int>(chars_.size()); }
    int capacity() const { return static_cast<int>(chars_.capacity()); }
    const std::string& str() const { return chars_; }
    std::string& str() { return chars_; }
    const char* c_str() const { return chars_.c_str(); }
    String toString() const;

    // Process-wide counts of StringBuffer objects.
    static long created();
    static long existing();
    // When a construction makes existing exceed this, it rises by 10 and the counts are logged.
    static long reportThreshold();

    // Range checks shared with String, so that both report with the same texts.
    static void checkIndex(const char* operation, int index, int length);
    static void checkRange(int beginIndex, int endIndex, int length);

private:
    static void countConstruction();

    std::string chars_;
};

#pragma once

// Reads the output of an external program line by line from a descriptor it
// does not own. CR, LF and backspace end a line; CR LF and LF LF end one line when
// both bytes are already read. A line longer than the buffer comes in pieces of
// 4096. After backspaces the text before them is returned, and the next line
// continues the same line with the erased characters overwritten, so that progress
// output that redraws itself yields one line per redraw.
class LineReader {
public:
    static constexpr int bufferSize = 4096;

    explicit LineReader(int fd);
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;

    // The next line without its terminator, valid until the next call; nullptr at
    // the end of input. timeoutSeconds > 0 throws Exception "timeout" when no data
    // comes within that time of one wait; the reader is unchanged and the call may
    // be repeated. timeoutSeconds <= 0 waits without limit.
    const char* readLine(int timeoutSeconds);
    // True when readLine would return without reading: a complete line or a full
    // buffer is held, or the end of input was reached.
    bool hasLine() const;

    int getFd() const { return fd_; }

private:
    static bool isLineEnd(char c) { return c == '\r' || c == '\n' || c == '\b'; }
    // From scanIndex_: the index of the first line end, or count_ when none.
    int findLineEnd() const;
    void consume(int n);

    int lineLength_ = 0;
    int count_ = 0;
    bool end_ = false;
    int scanIndex_ = 0;
    int fd_;
    char input_[bufferSize];
    char line_[bufferSize + 1];
};

#pragma once

#include "lang/String.h"

// What kind of failure an Exception reports, for the few callers that act on it;
// every other error is general. Code decides by the kind, never by the text.
enum class ErrorKind {
    general,
    timeout,              // a peer or a program stayed silent past its time limit
    restartWithoutMulti,  // cdrecord stopped: a session left open leaves no room for another
    perhapsDVDplusRW,     // cdrecord failed on a medium without ATIP, as a DVD+RW looks in the CD path
    deviceNotOpened,      // growisofs could not open the writer (it may still be busy)
    noFileSystem,         // growisofs would not append: the medium holds no file system yet
    badConfigLine,        // a line of the configuration file was refused (and logged where it was read)
};

// The one error type of the daemon: a message (plain text for the client or the log),
// a kind and an optional HTML hint for the administrator. Thrown by value, caught by
// reference.
class Exception {
public:
    // The formatted text is cut to 4095 characters. Client or file text goes only
    // through "%s" or through the String constructor.
    explicit Exception(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // The text is kept whole.
    explicit Exception(const String& message) : message_(message) {}
    // An error of the given kind; the text is kept whole.
    Exception(ErrorKind kind, const String& message) : message_(message), kind_(kind) {}

    const String& message() const { return message_; }
    ErrorKind kind() const { return kind_; }
    bool is(ErrorKind kind) const { return kind_ == kind; }
    const String& hint() const { return hint_; }

    // Formats like the constructor; returns the exception so that it can be thrown in
    // the same expression.
    Exception& setHint(const char* format, ...) __attribute__((format(printf, 2, 3)));
    Exception& setHint(const String& hint);

private:
    String message_;
    String hint_;
    ErrorKind kind_ = ErrorKind::general;
};

#pragma once

#include "lang/String.h"

class BufferedInputStream;

// Splits an HTTP request into words and line ends, one byte of look-ahead at a time,
// so that no request line is ever assembled in memory. Bytes 0..32 separate words;
// ":" and "," are words of their own; a word longer than maxWord bytes comes as
// several tokens. Never throws: a read error looks like the end of input.
class HeaderTokenizer {
public:
    enum Kind { END, EOL, WORD };

    static constexpr int maxWord = 1024;

    // The input stays owned by its socket.
    explicit HeaderTokenizer(BufferedInputStream& input) : input_(input) {}

    // Reads the next token; its text is in token(). END may carry the text of a word
    // cut off by the end of input.
    Kind nextToken();

    const String& token() const { return token_; }
    Kind kind() const { return kind_; }

private:
    Kind readToken();

    BufferedInputStream& input_;
    String token_;
    Kind kind_ = END;
};

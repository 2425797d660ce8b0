/*
 * Turns the start of a connection into a method, URI, protocol and list of headers, all within the
 * constructor. It pulls words from a HeaderTokenizer and checks the kind of each, so malformed
 * input ends in an exception instead of a half-filled object. Two early returns leave the later
 * fields empty: input that ended at once, and a method that is not parsed further. Afterwards
 * header() searches the stored list.
 */
#include "web/HTTPRequest.h"

#include "lang/Exception.h"
#include "lang/Log.h"
#include "web/HeaderTokenizer.h"

HTTPRequest::HTTPRequest(BufferedInputStream& input)
{
    HeaderTokenizer tokenizer(input);

    HeaderTokenizer::Kind first = tokenizer.nextToken();
    if (first == HeaderTokenizer::END && tokenizer.token().isEmpty()) {
        closedUnused_ = true;
        return;
    }
    if (first != HeaderTokenizer::WORD)
        throw Exception("method expected");
    method_ = tokenizer.token();
    // Anything else (above all "QRLP") leaves the rest of the input to its new owner.
    const bool apiMethod = method_.equalsIgnoreCase("POST") || method_.equalsIgnoreCase("PUT")
                           || method_.equalsIgnoreCase("DELETE") || method_.equalsIgnoreCase("OPTIONS");
    // URI, protocol and headers stay empty on this return, so callers have to look at the method
    // first.
    if (!isGetOrHead() && !apiMethod)
        return;

    if (tokenizer.nextToken() != HeaderTokenizer::WORD)
        throw Exception("URI expected");
    uri_ = tokenizer.token();
    // A word that long comes in pieces: the line is over the limit whatever follows.
    if (uri_.length() >= HeaderTokenizer::maxWord)
        throw HTTPRequestRefused(414, "request line too long");
    if (tokenizer.nextToken() != HeaderTokenizer::WORD)
        throw Exception("protocol expected");
    protocol_ = tokenizer.token();
    // The 2 stands for the blanks between the three words: GET, HTTP/1.1 and a URI of 1010 bytes
    // make 1023 and pass, one byte more is refused.
    if (method_.length() + uri_.length() + protocol_.length() + 2 >= maxRequestLine)
        throw HTTPRequestRefused(414, "request line too long");
    if (tokenizer.nextToken() != HeaderTokenizer::EOL)
        throw Exception("EOL expected");

    for (;;) {
        // A line end where a name should start is the blank line that closes the head.
        if (tokenizer.nextToken() == HeaderTokenizer::EOL)
            return;
        String name = tokenizer.token();
        if (tokenizer.nextToken() != HeaderTokenizer::WORD || !tokenizer.token().equals(":"))
            throw Exception(": expected");

        const bool isHost = name.equalsIgnoreCase("Host");
        const bool isLanguage = name.equalsIgnoreCase("Accept-Language");
        std::string value;
        HeaderTokenizer::Kind kind = tokenizer.nextToken();
        if (kind == HeaderTokenizer::END)
            throw Exception("EOL expected");
        // A header with nothing after the colon skips this block and is stored with an empty
        // value.
        if (kind == HeaderTokenizer::WORD) {
            value = tokenizer.token().str();
            if (isHost)
                host_ = tokenizer.token();
            if (isLanguage)
                acceptLanguage_.add(tokenizer.token());
            for (int further = 0;; ++further) {
                kind = tokenizer.nextToken();
                if (kind == HeaderTokenizer::EOL)
                    break;
                if (kind == HeaderTokenizer::END)
                    throw Exception("EOL expected");
                // Surplus words are still read up to the line end, or the next header would start
                // in the middle of this value. The stored value has at most 1001 words, the first
                // included.
                if (further >= maxValueTokens)
                    continue;
                value += ' ';
                value += tokenizer.token().str();
                if (isLanguage && !tokenizer.token().equals(","))
                    acceptLanguage_.add(tokenizer.token());
            }
        }
        // Credentials are masked here and stay out of the debug log, while headers_ keeps the real
        // value.
        Log::get().debug("HTTPRequest", "- <%s> <%s>", name.c_str(),
                         name.equalsIgnoreCase("Authorization") ? "..." : value.c_str());
        headers_.emplace_back(name, String(std::move(value)));
    }
}

String HTTPRequest::header(const char* name) const
{
    // Searches backwards so that the last of several equal headers wins.
    for (auto it = headers_.rbegin(); it != headers_.rend(); ++it) {
        if (it->first.equalsIgnoreCase(name))
            return it->second;
    }
    return String();
}

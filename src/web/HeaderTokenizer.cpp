/*
 * Turns buffered request input into word and line-end tokens for the header parser, deciding each
 * step from one peeked byte.
 */
#include "web/HeaderTokenizer.h"

#include "io/BufferedInputStream.h"

HeaderTokenizer::Kind HeaderTokenizer::nextToken()
{
    kind_ = readToken();
    return kind_;
}

HeaderTokenizer::Kind HeaderTokenizer::readToken()
{
    token_ = "";
    for (;;) {
        const int c = input_.peek();
        if (c > ' ')
            break;
        if (c < 0)
            return END;
        input_.skip();
        // CR LF, a lone CR and a lone LF each count as one line end.
        if (c == '\r') {
            if (input_.peek() == '\n')
                input_.skip();
            return EOL;
        }
        if (c == '\n')
            return EOL;
    }

    std::string word;
    for (int i = 0; i < maxWord; ++i) {
        const int c = input_.peek();
        if (c < 0) {
            token_ = std::move(word);
            return END;
        }
        if (c <= ' ')
            break;
        // A separator after a word stays unread for the next call: "Host:" gives "Host", then ":".
        if (c == ':' || c == ',') {
            if (word.empty()) {
                input_.skip();
                word += static_cast<char>(c);
            }
            break;
        }
        input_.skip();
        word += static_cast<char>(c);
    }
    token_ = std::move(word);
    return WORD;
}

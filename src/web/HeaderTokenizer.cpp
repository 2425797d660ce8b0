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
        input_.mark(1);
        int c = input_.read();
        if (c == '\r') {
            input_.mark(1);
            if (input_.read() != '\n')
                input_.reset();
            return EOL;
        }
        if (c == '\n')
            return EOL;
        if (c < 0)
            return END;
        if (c > ' ') {
            input_.reset();
            break;
        }
    }

    std::string word;
    for (int i = 0; i < maxWord; ++i) {
        input_.mark(1);
        int c = input_.read();
        if (c < 0) {
            token_ = std::move(word);
            return END;
        }
        if (c <= ' ') {
            input_.reset();
            break;
        }
        if (c == ':' || c == ',') {
            if (word.empty())
                word += static_cast<char>(c);
            else
                input_.reset();
            break;
        }
        word += static_cast<char>(c);
    }
    token_ = std::move(word);
    return WORD;
}

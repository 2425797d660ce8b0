/*
 * Builds, splits, parses and converts strings, and writes them straight to file descriptors. The
 * functions keep no state between calls and hand results back by value or through reference
 * parameters. The parsers report failure by returning false and then leave the output parameter
 * untouched, so a caller may preset a default. The position functions count 75 frames to a second
 * and 4500 to a minute.
 */
#include "Text.h"

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

std::string format(const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    va_list copy;
    // vsnprintf uses up the list it is given, so the measuring pass works on a copy and the
    // writing pass on the original.
    va_copy(copy, args);
    int length = vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
    // The extra byte in the size is for the terminator, which lands on the null the string already
    // keeps behind its text.
    if (length > 0)
        vsnprintf(text.data(), text.size() + 1, fmt, args);
    va_end(args);
    return text;
}

void writeAll(int fd, const std::string& text)
{
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return;  // a reader that went away is not our failure to report
        }
        // write may take only part of the text; the loop goes on from the first byte not yet
        // written.
        done += static_cast<size_t>(n);
    }
}

void out(const std::string& text) { writeAll(1, text); }
void err(const std::string& text) { writeAll(2, text); }

std::string lower(std::string text)
{
    // tolower is undefined for negative values other than EOF, so bytes from 0x80 up must pass
    // through unsigned char first.
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string upper(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

std::string trim(const std::string& text)
{
    size_t begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string::npos)
        return "";
    size_t end = text.find_last_not_of(" \t\r\n");
    return text.substr(begin, end - begin + 1);
}

std::vector<std::string> split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    size_t start = 0;
    // Empty parts are kept: "a::b" gives "a", "" and "b", and an empty text gives one empty part,
    // so the result has at least one element.
    while (true) {
        size_t pos = text.find(separator, start);
        parts.push_back(text.substr(start, pos == std::string::npos ? std::string::npos : pos - start));
        if (pos == std::string::npos)
            break;
        start = pos + 1;
    }
    return parts;
}

bool startsWith(const std::string& text, const std::string& prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

bool endsWith(const std::string& text, const std::string& suffix)
{
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string baseName(const std::string& path)
{
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool parseLong(const std::string& text, long& value)
{
    if (text.empty())
        return false;
    // strtol sets errno on overflow but does not clear it on success, so an older error would
    // otherwise look like a failure here.
    errno = 0;
    char* end = nullptr;
    long v = std::strtol(text.c_str(), &end, 0);
    if (errno != 0 || end == text.c_str() || *end != '\0')
        return false;
    value = v;
    return true;
}

bool parseHex(const std::string& text, long& value)
{
    if (text.empty())
        return false;
    errno = 0;
    char* end = nullptr;
    long v = std::strtol(text.c_str(), &end, 16);
    if (errno != 0 || end == text.c_str() || *end != '\0')
        return false;
    value = v;
    return true;
}

void lbaToMsf(long lba, int& minutes, int& seconds, int& frames)
{
    // LBA 338 becomes 488, which is 00:06:38. LBA -151 becomes -1, then 449999, which is 99:59:74.
    long address = lba + 150;
    if (address < 0)
        address += 450000;  // lead-in addresses count back from 100 minutes
    minutes = static_cast<int>(address / 4500);
    seconds = static_cast<int>(address / 75 % 60);
    frames = static_cast<int>(address % 75);
}

std::string blocksToMsf(long blocks)
{
    return format("%02ld:%02ld:%02ld", blocks / 4500, blocks / 75 % 60, blocks % 75);
}

std::string percentEncode(const std::string& text)
{
    std::string encoded;
    for (unsigned char c : text) {
        // Encoded text holds no blank, control character or '=', so it can stand as one word or as
        // one side of a key=value pair. "a b" becomes "a%20b".
        if (c <= ' ' || c == '%' || c == '=' || c >= 0x7f)
            encoded += format("%%%02X", c);
        else
            encoded += static_cast<char>(c);
    }
    return encoded;
}

std::string percentDecode(const std::string& text)
{
    std::string decoded;
    for (size_t i = 0; i < text.size(); ++i) {
        long byte = 0;
        // A '%' without two characters behind it, or with two that are no hex number, is kept as
        // it stands, so "100%" decodes to itself.
        if (text[i] == '%' && i + 2 < text.size() && parseHex(text.substr(i + 1, 2), byte)) {
            decoded += static_cast<char>(byte);
            i += 2;
        } else {
            decoded += text[i];
        }
    }
    return decoded;
}

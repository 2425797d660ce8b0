/*
 * Judges a session before and after mkisofs runs. A recursive walk over the names yields the
 * charset to announce and whether a name is too long for Joliet; the size functions compare a byte
 * count with the medium's largest disc and word the refusal. ImageMessages is fed mkisofs's output
 * line by line and keeps the measured size and the reasons seen, from which failureText picks the
 * most specific.
 */
#include "burn/SessionCheck.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "burn/BurnOptions.h"
#include "io/Dir.h"
#include "io/Sys.h"

namespace SessionCheck {

namespace {

// The length of name in UTF-16 units when it is well-formed UTF-8 (no
// overlong forms, surrogates or codes beyond U+10FFFF); -1 otherwise.
int utf16Length(const char* name)
{
    int units = 0;
    const auto* p = reinterpret_cast<const unsigned char*>(name);
    while (*p != 0) {
        unsigned char c = *p;
        // Length 0 rejects bytes that cannot begin a character: continuation bytes, 0xC0 and 0xC1
        // (overlong forms only) and everything above 0xF4.
        int length = c < 0x80 ? 1 : c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
        if (length == 0)
            return -1;
        for (int k = 1; k < length; ++k) {
            unsigned char next = p[k];
            // Some lead bytes narrow the range of the second byte. ED A0 80 would be the surrogate
            // U+D800, so after ED the second byte may reach only 9F.
            unsigned char low = 0x80, high = 0xBF;
            if (k == 1 && c == 0xE0)
                low = 0xA0;
            else if (k == 1 && c == 0xED)
                high = 0x9F;
            else if (k == 1 && c == 0xF0)
                low = 0x90;
            else if (k == 1 && c == 0xF4)
                high = 0x8F;
            // A name cut off inside a character fails here too: its terminating zero is below
            // 0x80, so nothing beyond the end is read.
            if (next < low || next > high)
                return -1;
        }
        // A four-byte character needs a surrogate pair. "a", U+00E9 and U+1F600 take 7 bytes but 4
        // units.
        units += length == 4 ? 2 : 1;
        p += length;
    }
    return units;
}

void survey(const std::string& directory, NameSurvey& names, int depth)
{
    // mkisofs itself gives up far sooner; this only bounds a loop of bind mounts.
    if (depth > 64)
        return;
    std::optional<Dir> dir = Dir::tryOpen(directory.c_str());
    if (!dir)
        return;
    std::vector<std::string> folders;
    while (const struct dirent* entry = dir->next()) {
        const char* name = entry->d_name;
        int units = utf16Length(name);
        // One such name settles the charset for the whole session; its length is then its bytes,
        // each being one character in iso8859-1.
        if (units < 0) {
            names.allUTF8 = false;
            units = static_cast<int>(std::strlen(name));
        }
        if (units > jolietLength)
            names.overJolietLength = true;
        std::string path = directory + "/" + name;
        struct stat st {};
        // lstat reports a link to a directory as a link, so the walk does not descend through it
        // and cannot circle.
        if (Sys::tryLstat(path.c_str(), st) && S_ISDIR(st.st_mode))
            folders.push_back(std::move(path));
    }
    for (const std::string& folder : folders)
        survey(folder, names, depth + 1);
}

bool startsWith(const char* text, const char* prefix)
{
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// "genisoimage: ..." or "mkisofs: ...": the text after the program's name.
const char* toolMessage(const char* line)
{
    for (const char* program : {"genisoimage: ", "mkisofs: "})
        if (startsWith(line, program))
            return line + std::strlen(program);
    return nullptr;
}

std::string withoutDotSlash(std::string path)
{
    if (path.rfind("./", 0) == 0)
        path.erase(0, 2);
    return path;
}

}  // namespace

NameSurvey surveyNames(const String& directory)
{
    NameSurvey names;
    survey(directory.str(), names, 0);
    return names;
}

String inputCharset(const NameSurvey& names)
{
    return names.allUTF8 ? "utf-8" : "iso8859-1";
}

// The longest CD-R made holds 99 minutes; a single-layer DVD 2295104 blocks.
constexpr long long largestCdSectors = 99LL * 60 * 75;
// 64-bit because the product with 2048 is 4700372992, more than 32 bits hold.
constexpr long long dvdBlocks = 2295104;

long long largestDataBytes(int medium)
{
    return medium == BurnOptions::mediumCDR ? largestCdSectors * 2048 : dvdBlocks * 2048;
}

long long largestAudioBytes(int medium)
{
    // The 0 for a DVD means that no audio limit is known; tooBigText then refuses nothing.
    return medium == BurnOptions::mediumCDR ? largestCdSectors * 2352 : 0;
}

String mediumName(int medium)
{
    switch (medium) {
    case BurnOptions::mediumDVDplusR:
        return "DVD+R";
    case BurnOptions::mediumDVDplusRW:
        return "DVD+RW";
    default:
        return "CD-R";
    }
}

String sizeText(long long bytes)
{
    // From 1000 MB on the text changes to GB: 1300000000 bytes are about 1240 MB and read "1.2
    // GB".
    const double mb = static_cast<double>(bytes) / (1024.0 * 1024.0);
    char text[64];
    if (mb < 1000)
        std::snprintf(text, sizeof text, "%.0f MB", mb);
    else
        std::snprintf(text, sizeof text, "%.1f GB", mb / 1024.0);
    return text;
}

String tooBigText(long long bytes, int medium, bool audio)
{
    const long long capacity = audio ? largestAudioBytes(medium) : largestDataBytes(medium);
    // A session of exactly the capacity fits.
    if (capacity <= 0 || bytes <= capacity)
        return String();
    String text = emptyString.append(sizeText(bytes)).append(" does not fit on any ").append(mediumName(medium))
                      .append(" (").append(sizeText(capacity)).append(")");
    // The advice is given only if the session would fit on the DVD; 5000000000 bytes are refused
    // without it.
    if (medium == BurnOptions::mediumCDR && !audio && bytes <= largestDataBytes(BurnOptions::mediumDVDplusR))
        text = text.append("; use -m DVD+R");
    return text;
}

void ImageMessages::examine(const char* line)
{
    long long extents = 0;
    if (std::sscanf(line, "Total extents scheduled to be written = %lld", &extents) == 1) {
        extents_ = extents;
        return;
    }
    // Joliet holds UTF-16 without surrogates here: mkisofs gives up on a name
    // beyond U+FFFF (or on bytes that are no UTF-8 after all).
    const char* encoded = "Incorrectly encoded string (";
    // This message is matched without a program name in front, so it has to be tested before
    // toolMessage turns such lines away. The first Joliet problem is the one kept.
    if (startsWith(line, encoded) && jolietClash_.isEmpty()) {
        std::string name = line + std::strlen(encoded);
        // Searched from the end, so a name that itself contains this text is not cut short.
        size_t end = name.rfind(") encountered.");
        if (end != std::string::npos)
            name.erase(end);
        jolietClash_ = String(name + " cannot be written in the Joliet tree; --no-joliet (setJoliet off) avoids it");
        return;
    }
    const char* message = toolMessage(line);
    if (message == nullptr)
        return;
    if (startsWith(message, "Error: ") && std::strstr(message, " have the same Joliet name") != nullptr) {
        if (jolietClash_.isEmpty()) {
            std::string text = message + 7;
            size_t names = text.find(" have the same Joliet name");
            std::string both = text.substr(0, names);
            // "Error: ./a/X and ./a/x have the same Joliet name" gives "a/X" and "a/x". Looking
            // for " and ./" first keeps a name such as "salt and pepper" whole; the 5 added below
            // skips just " and ", leaving the "./" to withoutDotSlash.
            size_t separator = both.find(" and ./");
            if (separator == std::string::npos)
                separator = both.find(" and ");
            std::string first = withoutDotSlash(both.substr(0, separator));
            std::string second = separator == std::string::npos ? std::string() : withoutDotSlash(both.substr(separator + 5));
            jolietClash_ = String(first + " and " + second +
                                  " have the same Joliet name; --no-joliet (setJoliet off) avoids it");
        }
        return;
    }
    if (std::strstr(message, "DVD-Video") != nullptr || std::strstr(message, "VIDEO_TS") != nullptr)
        videoTS_ = true;
    // Later messages replace earlier ones. A DVD-Video line is stored here as well, but
    // failureText prefers its own wording for that case.
    if (!startsWith(message, "Warning"))
        lastError_ = String(message);
}

String ImageMessages::failureText(const String& fallback) const
{
    // Specific causes come first, because mkisofs may print a more general error after them.
    if (!jolietClash_.isEmpty())
        return jolietClash_;
    if (videoTS_)
        return "VIDEO_TS is not a valid DVD-Video folder";
    if (!lastError_.isEmpty())
        return emptyString.append("can't make CD-image: ").append(lastError_);
    return fallback;
}

}  // namespace SessionCheck

#include "web/Translation.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "io/Sys.h"
#include "lang/Exception.h"
#include "lang/StringBuffer.h"
#include "web/Template.h"

namespace {

bool exists(const String& path)
{
    struct stat info {};
    return Sys::tryStat(path.c_str(), info);
}

String entryCode(const AcceptLanguage::Entry& entry)
{
    std::string code(entry.language, 2);
    if (entry.hasCountry())
        code += "_" + std::string(entry.country, 2);
    return String(std::move(code));
}

}  // namespace

String Translation::readWhole(const String& path)
{
    Fd fd = Sys::tryOpen(path.c_str(), O_RDONLY);
    struct stat info {};
    if (!fd || !Sys::tryFstat(fd.get(), info) || S_ISDIR(info.st_mode))
        throw Exception(emptyString.append("Cannot open ").append(path));
    std::string text;
    text.reserve(static_cast<std::size_t>(info.st_size));
    char block[8192];
    for (;;) {
        ssize_t n = Sys::tryRead(fd.get(), block, sizeof block);
        if (n < 0)
            throw Exception(emptyString.append("Cannot open ").append(path));
        if (n == 0)
            break;
        text.append(block, static_cast<std::size_t>(n));
    }
    return String(std::move(text));
}

String Translation::suffix(const AcceptLanguage::Entry& entry)
{
    return emptyString.append("_").append(entryCode(entry));
}

String Translation::variant(const String& path, const AcceptLanguage::Entry& entry)
{
    int dot = path.lastIndexOf('.');
    int at = dot >= 0 ? dot : path.length();
    return path.substring(0, at).append(suffix(entry)).append(path.substring(at));
}

String Translation::loadLocalized(const AcceptLanguage& languages, const String& path)
{
    for (int i = 0; i < languages.count(); ++i) {
        const AcceptLanguage::Entry& entry = languages.entry(i);
        String candidate = variant(path, entry);
        if (exists(candidate))
            return readWhole(candidate);
        // An English browser means the unmarked file, before any later language.
        if (entry.language[0] == 'e' && entry.language[1] == 'n' && !entry.hasCountry() && exists(path))
            return readWhole(path);
    }
    return readWhole(path);
}

StringBuffer& Translation::translate(const AcceptLanguage& languages, StringBuffer& page, const String& webRoot)
{
    std::vector<std::string> tables;
    for (int i = 0; i < languages.count(); ++i) {
        String table = Template::webPath(webRoot, emptyString.append("messages").append(suffix(languages.entry(i))));
        if (exists(table))
            tables.push_back(readWhole(table).str());
    }
    String fallback = Template::webPath(webRoot, "messages");
    if (exists(fallback))
        tables.push_back(readWhole(fallback).str());

    static constexpr std::string_view open = "<i18n>";
    static constexpr std::string_view close = "</i18n>";
    std::string& chars = page.str();
    // Text before the last key start less the tag's length has been searched: a
    // replacement can join a new tag only across that seam.
    std::size_t from = 0;
    std::string value;
    for (int tag = 0; tag < maxTags; ++tag) {
        std::size_t start = chars.find(open, from);
        if (start == std::string::npos)
            break;
        std::size_t end = chars.find(close, start + open.size());
        if (end == std::string::npos) {
            chars.erase(start, open.size());
            break;
        }
        // Tags and key go in one step: the key's text or its value takes their place.
        const std::string_view key(chars.data() + start + open.size(), end - start - open.size());
        bool found = false;
        for (const std::string& table : tables) {
            if ((found = entryValue(table, key, value)))
                break;
        }
        if (!found)
            value.assign(key);
        chars.replace(start, end + close.size() - start, value);
        from = start >= open.size() - 1 ? start - (open.size() - 1) : 0;
    }
    return page;
}

bool Translation::entryValue(const std::string& table, std::string_view key, std::string& value)
{
    const std::size_t size = table.size();
    std::size_t p = 0;
    while (p < size) {
        std::size_t matched = 0;
        while (matched < key.size() && p < size && table[p] == key[matched]) {
            ++p;
            ++matched;
        }
        if (matched == key.size()) {
            while (p < size && table[p] == ' ')
                ++p;
            if (p < size && table[p] == '=') {
                ++p;
                while (p < size && table[p] == ' ')
                    ++p;
                value.clear();
                while (p < size && table[p] != '\n') {
                    if (table[p] == '\\' && p + 1 < size && table[p + 1] == '\n') {
                        p += 2;  // a continued line: its leading blanks belong to the value
                        continue;
                    }
                    value += table[p++];
                }
                return true;
            }
        }
        std::size_t lineEnd = table.find('\n', p);
        if (lineEnd == std::string::npos)
            break;
        p = lineEnd + 1;
    }
    return false;
}

bool Translation::lookupMessage(StringBuffer& page, int keyStart, int keyEnd, const std::string& table)
{
    std::string& chars = page.str();
    const std::size_t s = static_cast<std::size_t>(keyStart);
    const std::size_t length = static_cast<std::size_t>(keyEnd - keyStart);
    std::string value;
    if (!entryValue(table, std::string_view(chars).substr(s, length), value))
        return false;
    chars.replace(s, length, value);
    return true;
}

String Translation::chooseLanguage(AcceptLanguage& languages, const String& webRoot)
{
    if (!languages.language.isEmpty())
        return languages.language;
    for (int i = 0; i < languages.count(); ++i) {
        const AcceptLanguage::Entry& entry = languages.entry(i);
        String file = Template::webPath(
            webRoot, emptyString.append("Plovik/i18n/Messages_").append(entryCode(entry)).append(".properties"));
        if (exists(file)) {
            languages.language = String(std::string(entry.language, 2));
            if (entry.hasCountry())
                languages.country = String(std::string(entry.country, 2));
            return languages.language;
        }
    }
    return String();
}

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

// The rest of the line from p, blanks after the "=" already skipped, with continued
// lines joined.
void readValue(const std::string& table, std::size_t p, std::string& value)
{
    const std::size_t size = table.size();
    value.clear();
    while (p < size && table[p] != '\n') {
        if (table[p] == '\\' && p + 1 < size && table[p + 1] == '\n') {
            p += 2;  // a continued line: its leading blanks belong to the value
            continue;
        }
        value += table[p++];
    }
}

// A message table's text with an index of every key Translation::entryValue would
// find in it, so that a page's tags do not each scan the whole table. Keys that
// are long or span lines are rare; they are looked up in the text.
class MessageTable {
public:
    explicit MessageTable(std::string&& text) : text_(std::move(text))
    {
        const std::size_t size = text_.size();
        for (std::size_t start = 0; start < size;) {
            std::size_t end = text_.find('\n', start);
            if (end == std::string::npos)
                end = size;
            // A key is the line's text before blanks and an "=": every "=" makes keys
            // of the text before it less none, some or all of the blanks in front of it.
            for (std::size_t equals = text_.find('=', start); equals < end; equals = text_.find('=', equals + 1)) {
                std::size_t blanks = equals;
                while (blanks > start && text_[blanks - 1] == ' ')
                    --blanks;
                std::size_t valueStart = equals + 1;
                while (valueStart < size && text_[valueStart] == ' ')
                    ++valueStart;
                for (std::size_t keyEnd = blanks; keyEnd <= equals && keyEnd - start <= maxIndexedKey; ++keyEnd)
                    values_.emplace(std::string_view(text_.data() + start, keyEnd - start), valueStart);
            }
            start = end + 1;
        }
    }
    MessageTable(const MessageTable&) = delete;
    MessageTable& operator=(const MessageTable&) = delete;

    bool lookup(std::string_view key, std::string& value) const
    {
        if (key.size() > maxIndexedKey || key.find('\n') != std::string_view::npos)
            return Translation::entryValue(text_, key, value);
        auto found = values_.find(key);
        if (found == values_.end())
            return false;
        readValue(text_, found->second, value);
        return true;
    }

private:
    static constexpr std::size_t maxIndexedKey = 256;

    const std::string text_;
    // Key (a view into text_) -> where its value starts; the first entry of a key wins.
    std::unordered_map<std::string_view, std::size_t> values_;
};

FileCache<std::string>& pageFiles()
{
    static FileCache<std::string> cache;
    return cache;
}

FileCache<MessageTable>& messageTables()
{
    static FileCache<MessageTable> cache;
    return cache;
}

// English in any country: the unmarked files and the default table are English.
bool isEnglish(const AcceptLanguage::Entry& entry)
{
    return entry.language[0] == 'e' && entry.language[1] == 'n';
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
    // The ending of the file name only: a dot in a folder name is no ending.
    int dot = path.lastIndexOf('.');
    int at = dot > path.lastIndexOf('/') ? dot : path.length();
    return path.substring(0, at).append(suffix(entry)).append(path.substring(at));
}

String Translation::loadLocalized(const AcceptLanguage& languages, const String& path)
{
    return String(*localizedText(languages, path));
}

std::shared_ptr<const std::string> Translation::localizedText(const AcceptLanguage& languages, const String& path)
{
    for (int i = 0; i < languages.count(); ++i) {
        const AcceptLanguage::Entry& entry = languages.entry(i);
        if (auto text = pageFiles().loadIfExists(variant(path, entry)))
            return text;
        // An English browser means the unmarked file, before any later language.
        if (isEnglish(entry)) {
            if (auto text = pageFiles().loadIfExists(path))
                return text;
        }
    }
    return pageFiles().load(path);
}

bool Translation::isKnownPageFile(const String& path)
{
    return pageFiles().isKnownFile(path);
}

unsigned long long Translation::fileChanges()
{
    return pageFiles().changes() + messageTables().changes();
}

StringBuffer& Translation::translate(const AcceptLanguage& languages, StringBuffer& page, const String& webRoot)
{
    bool keyHeld = false;
    return translate(languages, page, webRoot, '\0', keyHeld);
}

StringBuffer& Translation::translate(const AcceptLanguage& languages, StringBuffer& page, const String& webRoot,
                                     char watched, bool& keyHeld)
{
    std::vector<std::shared_ptr<const MessageTable>> tables;
    for (int i = 0; i < languages.count(); ++i) {
        String table = Template::webPath(webRoot, emptyString.append("messages").append(suffix(languages.entry(i))));
        if (auto loaded = messageTables().loadIfExists(table))
            tables.push_back(std::move(loaded));
        // The default table is English: a language after English is never asked.
        else if (isEnglish(languages.entry(i)))
            break;
    }
    if (auto loaded = messageTables().loadIfExists(Template::webPath(webRoot, "messages")))
        tables.push_back(std::move(loaded));

    static constexpr std::string_view open = "<i18n>";
    static constexpr std::string_view close = "</i18n>";
    // The page is rebuilt front to back: out holds the finished text, rest[position..]
    // what follows it. A replacement is searched again, together with the last
    // characters before it (a tag can form across that seam): from is where the
    // search goes on in out.
    std::string rest;
    rest.swap(page.str());
    std::string& out = page.str();
    out.reserve(rest.size() + rest.size() / 4);
    std::size_t position = 0;
    std::size_t from = 0;
    std::string value;
    std::string seam;
    for (int tag = 0; tag < maxTags; ++tag) {
        if (from < out.size() && out.find('<', from) != std::string::npos) {
            // A tag that starts in out goes back in front of the rest (a value holding
            // tags, or a tag completed by a replacement).
            seam.assign(out, from, std::string::npos);
            seam.append(rest, position, open.size() - 1);
            std::size_t found = seam.find(open);
            if (found != std::string::npos && from + found < out.size()) {
                rest = out.substr(from + found) + rest.substr(position);
                out.resize(from + found);
                position = 0;
            }
        }
        std::size_t start = Template::find(rest, open, position);
        if (start == std::string::npos)
            break;
        out.append(rest, position, start - position);
        std::size_t end = Template::find(rest, close, start + open.size());
        if (end == std::string::npos) {
            position = start + open.size();  // the open tag goes
            break;
        }
        // Tags and key go in one step: the key's text or its value takes their place.
        const std::string_view key(rest.data() + start + open.size(), end - start - open.size());
        if (key.find(watched) != std::string_view::npos)
            keyHeld = true;
        bool found = false;
        for (const auto& table : tables) {
            if ((found = table->lookup(key, value)))
                break;
        }
        const std::size_t tagStart = out.size();
        if (found)
            out.append(value);
        else
            out.append(key);
        position = end + close.size();
        from = tagStart >= open.size() - 1 ? tagStart - (open.size() - 1) : 0;
    }
    out.append(rest, position, std::string::npos);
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
                readValue(table, p, value);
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

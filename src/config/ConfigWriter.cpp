// The texts the configuration writes: the commented default file, the default
// greeting and reservation message, and the configuration page.

#include "config/Config.h"

#include "io/Sys.h"
#include "lang/Path.h"

#include <fcntl.h>

#include <cstdio>

namespace {
// One entry of a section: a key shown with its current value, or a commented
// example (fixedValue) that documents a key without setting it.
struct Entry {
    // Without a fixedValue this must be a name that valueText knows, or building the whole text
    // fails with its exception. With one it is printed unchanged and never looked up, which is why
    // "#debug" can stand here.
    const char* key;
    const char* fixedValue = nullptr;
    // For texts that may be unset: written as "#key" with this example instead.
    const char* placeholder = nullptr;
    // Keeps an entry off the page; group and user use it.
    bool fileOnly = false;
};

// The title begins with "#" because it is written into the file as it stands, where splitLine must
// skip it as a comment.
struct Section {
    const char* title;
    std::vector<Entry> entries;
};

// The order here is the order of the output, in the file and on the page. A key missing from this
// table still works in the file but is not written to it.
const std::vector<Section>& sections() {
    static const std::vector<Section> all = {
        {"# 1. Features",
         {{"audioCDSupport"}, {"burnProof"}, {"cdrdao"}, {"copySupport"}, {"imageOnTheFly"}, {"laser"},
          {"MP3decoding"}, {"simulation"}, {"verify"}}},
        {"# 2. Server",
         {{.key = "group", .fileOnly = true}, {.key = "user", .fileOnly = true}, {"portNo"}, {"statusPortNo"},
          {"maxOpenConnections"}}},
        {"# 3. Directories", {{"exportDir"}, {"homeDir"}, {"logDir"}, {"spoolDir"}}},
        // maxOpenSessions is written as "auto" even after the reload computed it.
        {"# 4. Cache",
         {{"maxMBytesInSpoolDir"}, {"maxMBytesPerSession"}, {.key = "maxOpenSessions", .fixedValue = "auto"},
          {"reservedMBytes"}}},
        {"# 5. CD-ROM(s) and CD-writer(s)", {{"CDROMs"}, {"CDwriters"}, {"defaultSpeed"}, {"maxSpeed"}}},
        {"# 6. Programs",
         {{"cdrdaoPath"}, {"cdrecordPath"}, {"DVDplusRW_formatPath"}, {"growisofsPath"}, {"mkisofsPath"},
          {"mpg123Path"}, {"ogg123Path"}, {"soxPath"}}},
        {"# 7. Options",
         {{"anonymousUse"},
          {"cdrecordArgs"},
          {.key = "#debug", .fixedValue = "Process,Server::noDisc()"},
          {.key = "#defaultFilesDir", .fixedValue = "/etc/Zorvel/default_files"},
          {"ejectOnDone"},
          {"ejectOnReservation"},
          {.key = "eMailOnError", .placeholder = "admin@example.com"},
          {"logLevel"},
          {.key = "logoURL", .placeholder = "http://www.example.com/logo.png"},
          {"maxCopies"},
          {"organization"},
          {"removeSessions"},
          {"showUsers"},
          {"waitForCD"}}},
    };
    return all;
}

// Values come from the file and from detection; on the page they are text, not markup.
std::string escapeHtml(const std::string& text) {
    // Each character is translated once, so the "&" of an inserted entity is not escaped again:
    // "a<b&c" becomes "a&lt;b&amp;c".
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c; break;
        }
    }
    return out;
}
}  // namespace

// Builds the whole text in memory for both uses. valueText locks for one key at a time, so each
// value is whole, but a change made meanwhile can show in later entries and not in earlier ones.
// Callers must not hold itemsLock_.
std::string Config::writeSections(Mode mode) const {
    std::string out;
    for (const Section& section : sections()) {
        if (mode == Mode::file) {
            out.append("\n").append(section.title).append("\n\n");
        } else {
            out.append("<h2>").append(section.title).append("</h2>\n");
        }
        for (const Entry& entry : section.entries) {
            if (entry.fileOnly && mode != Mode::file) {
                continue;
            }
            std::string key = entry.key;
            std::string value;
            // Comes before any lookup, so the current value does not matter.
            // "maxOpenSessions=auto" is a live line that reads back as 0, which lets the reload
            // compute the number again.
            if (entry.fixedValue != nullptr) {
                value = entry.fixedValue;
            } else {
                value = valueText(entry.key).str();
                if (value.empty() && entry.placeholder != nullptr) {
                    key = "#" + key;
                    value = entry.placeholder;
                }
            }
            // The file gets the raw value because splitLine undoes no escaping; only the page
            // needs entities.
            if (mode == Mode::file) {
                out.append(key).append("=").append(value).append("\n");
            } else {
                out.append(key).append(" = ").append(escapeHtml(value)).append("<br>\n");
            }
        }
    }
    return out;
}

// readFile calls this only when the file is missing. The values are those in memory at that
// moment, the built-in ones when the Config has just been constructed.
void Config::writeConfigFile() const {
    Path path(configFile);
    // The process's umask can take further permissions away from 0644.
    Fd fd = Sys::tryOpen(path.c_str(), O_WRONLY | O_CREAT, 0644);
    if (!fd) {
        throw Exception("can't create configFile %s", path.c_str());
    }
    std::string text = "# Configuration of Zorvel\n";
    text.append("# See config.html for details\n\n");
    text.append(writeSections(Mode::file));
    Sys::writeAll(fd.get(), text.data(), text.size());
}

namespace {
// Mode "w" empties an existing file, so callers check first that there is none worth keeping;
// readFile does.
void writeDefaultFile(const String& file, const std::vector<const char*>& lines) {
    Path path(file);
    Sys::File out = Sys::tryFopen(path.c_str(), "w");
    if (!out) {
        throw Exception("can't create %s", path.c_str());
    }
    // fputs adds no newline, so each text brings its own, and it prints "%" and "$" unchanged.
    for (const char* line : lines) {
        std::fputs(line, out.get());
    }
    std::fprintf(out.get(), "This is the contents of %s.\n", path.c_str());
}
}  // namespace

// The lone "\n" puts a blank line between the welcome and the closing line that names the file.
void Config::writeGreetingFile() const {
    writeDefaultFile(greetingFile, {"Welcome to Zorvel.\n", "\n"});
}

void Config::writeReservationFile() const {
    // $writerNo, $writerType and $reservedMinutes are filled in when the message is sent.
    writeDefaultFile(reservationFile,
                     {"The CD-writer No. $writerNo ($writerType) was reserved for $reservedMinutes minutes.\n",
                      "Please insert a CD-R(W) and wait until it is ejected!\n", "\n"});
}

// Only the values need escaping, which writeSections does; titles and keys are constants from the
// table. An exception from valueText leaves no partial page.
String Config::html() const {
    std::string page = "<html>\n";
    page.append("<head><title>Configuration of Zorvel</title></head>");
    page.append("<body>\n\n");
    page.append("<h1># Configuration of Zorvel</h1>\n\n");
    page.append(writeSections(Mode::page));
    page.append("</body>\n");
    page.append("</html>\n");
    return String(std::move(page));
}

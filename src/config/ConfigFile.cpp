// Reading the configuration file: the line syntax, the value parsers and the
// report of the first bad line.

#include "config/Config.h"
#include "config/DeviceDetection.h"

#include "io/Sys.h"
#include "lang/Log.h"
#include "lang/Path.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string_view>

namespace {
// Blanks are space and tab only. The newline is left out because splitLine treats it as the end of
// the line, not as padding.
bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

// False for whatever reason tryStat reports, not just a missing file; readFile then tries to write
// the default in its place.
bool exists(const String& path) {
    struct stat st;
    return Sys::tryStat(Path(path).c_str(), st);
}
}  // namespace

// Stores the failure and passes the same exception on, so the caller sees it and error() still has
// it later. Since error_ is guarded by the non-recursive itemsLock_, nothing below may still hold
// that lock when it throws; set() releases it on the way out.
void Config::read() {
    try {
        readFile();
    } catch (const Exception& failure) {
        setError(failure);
        throw;
    }
}

// The default files are written from the values in memory, so this must come before the device
// lists are cleared. On a reload with the file gone, the new file then carries the current
// devices.
void Config::readFile() {
    if (!exists(configFile)) {
        writeConfigFile();
    }
    if (!exists(greetingFile)) {
        writeGreetingFile();
    }
    if (!exists(reservationFile)) {
        writeReservationFile();
    }
    Sys::File file = Sys::tryFopen(configFile.c_str(), "r");
    if (!file) {
        throw Exception("can't open configFile %s", configFile.c_str());
    }
    // parseDeviceList appends, so without clearing here every reload would add the same devices
    // again. Within one read the appending is wanted: "CDwriters=0,1,0" followed by
    // "CDwriter=0,2,0" gives two writers. No other setting is reset here.
    CDwriters.clear();
    CDROMs.clear();

    // A line longer than the buffer arrives in pieces; each piece counts as a line.
    char buffer[1024];
    int lineNo = 0;
    std::optional<Exception> lineError;
    while (std::fgets(buffer, sizeof buffer, file.get()) != nullptr) {
        ++lineNo;
        String name;
        String value;
        splitLine(String(buffer), name, value);
        // Both texts must be empty to skip the line. A line such as "=5" has an empty name but a
        // value, so it goes on to set() and is reported.
        if (name.isEmpty() && value.isEmpty()) {
            continue;
        }
        try {
            set(name, value);
        } catch (const Exception& failure) {
            // Only the first bad line is reported; the others are still applied.
            if (!lineError) {
                lineError.emplace(ErrorKind::badConfigLine, emptyString.append("error in ")
                                      .append(configFile)
                                      .append(": line ")
                                      .append(lineNo)
                                      .append(": \"")
                                      .append(name)
                                      .append('=')
                                      .append(value)
                                      .append("\": ")
                                      .append(failure.message()));
                Log::get().log(1, lineError->message());
            }
        }
    }
    if (lineError) {
        // Thrown only after the whole file has been applied, so one bad line does not cost the
        // settings below it.
        throw *lineError;
    }
}

// Example: "cdrecordArgs = -a b=c \n" gives the name "cdrecordArgs" and the value "-a b=c". Only
// the first run of blanks and "=" separates; later ones belong to the value.
void Config::splitLine(const String& line, String& name, String& value) {
    // The line ends at its first NUL, as a C text does.
    std::string_view text(line.c_str());
    name = String();
    value = String();
    // Only a "#" in the very first column makes a comment. After leading blanks it becomes part of
    // the name.
    if (!text.empty() && text[0] == '#') {
        return;
    }
    std::size_t i = 0;
    while (i < text.size() && isBlank(text[i])) {
        ++i;
    }
    std::size_t start = i;
    while (i < text.size() && text[i] != '\n' && !isBlank(text[i]) && text[i] != '=') {
        ++i;
    }
    name = String(text.substr(start, i - start));
    // "a = b", "a=b", "a b" and "a==b" are the same assignment.
    while (i < text.size() && (isBlank(text[i]) || text[i] == '=')) {
        ++i;
    }
    std::size_t end = text.find('\n', i);
    // The last line of a file may lack its newline, and so does a piece cut off by the read
    // buffer.
    if (end == std::string_view::npos) {
        end = text.size();
    }
    while (end > i && isBlank(text[end - 1])) {
        --end;
    }
    value = String(text.substr(i, end - i));
}

// The words are case-sensitive: " on\t" is accepted, "On" is not.
bool Config::parseBoolean(const String& text) {
    std::string_view word(text.str());
    while (!word.empty() && isBlank(word.front())) {
        word.remove_prefix(1);
    }
    while (!word.empty() && isBlank(word.back())) {
        word.remove_suffix(1);
    }
    if (word == "1" || word == "on" || word == "true") {
        return true;
    }
    if (word == "0" || word == "off" || word == "false") {
        return false;
    }
    throw Exception("invalid boolean");
}

int Config::parseInteger(const String& text) {
    const std::string& s = text.str();
    std::size_t i = 0;
    while (i < s.size() && s[i] == ' ') {
        ++i;
    }
    bool negative = i < s.size() && s[i] == '-';
    if (negative) {
        ++i;
    }
    // Accumulated wide, so that a number beyond 32 bits is refused instead of wrapped.
    long long number = 0;
    bool valid = true;
    for (; i < s.size() && valid; ++i) {
        // The limit is 2147483648, one more than INT_MAX, so that "-2147483648" gets through
        // before its sign is applied. The loop stops at the first digit beyond it, which keeps
        // number far from the range of long long.
        valid = s[i] >= '0' && s[i] <= '9' && number * 10 + (s[i] - '0') <= -static_cast<long long>(INT_MIN);
        number = number * 10 + (s[i] - '0');
    }
    if (negative) {
        number = -number;
    }
    // Catches the one positive value the loop lets through, 2147483648 without a minus sign.
    if (!valid || number > INT_MAX) {
        throw Exception(emptyString.append("invalid integer <").append(text).append(">"));
    }
    return static_cast<int>(number);
}

long Config::parseFixedLong(const String& text) {
    const char* start = text.c_str();
    char* end = nullptr;
    // strtol sets errno on overflow but does not reset it on success, so an old ERANGE would make
    // a good number look bad.
    errno = 0;
    long number = std::strtol(start, &end, 10);
    // Any character after the number refuses it, "8x" as well as "8 ".
    if (*end != '\0' || errno == ERANGE) {
        throw Exception("invalid integer value");
    }
    return number;
}

int Config::parseFixedInteger(const String& text) {
    long number = parseFixedLong(text);
    // Where long has 64 bits, 3000000000 passes strtol and is refused here.
    if (number < INT_MIN || number > INT_MAX) {
        throw Exception("invalid integer value");
    }
    return static_cast<int>(number);
}

void Config::parseDeviceList(const String& text, DeviceList& list) {
    if (text.equals("auto")) {
        return;
    }
    const std::string& s = text.str();
    std::size_t start = 0;
    while (true) {
        std::size_t semicolon = s.find(';', start);
        // After a trailing ";" start equals the length, which substr allows; the empty entry is
        // then checked like any other.
        std::string entry = s.substr(start, semicolon == std::string::npos ? std::string::npos : semicolon - start);
        // "bus,target,lun" at the start of the entry; anything after the third number is ignored.
        std::optional<String> device;
        // The size is tested first and covers the whole list, including entries from earlier lines
        // of the file.
        if (static_cast<int>(list.size()) >= maxDevices || !(device = DeviceDetection::parseDeviceId(entry.c_str()))) {
            throw Exception("invalid value");
        }
        list.push_back(*device);
        if (semicolon == std::string::npos) {
            return;
        }
        start = semicolon + 1;
    }
}

/*
 * Runs the external tools and turns their output into version strings and the gracetime item of
 * the configuration. A version check runs its program, refuses empty output, passes lines to a
 * parser and stores what comes back. Parsers return an empty String for a line without a version,
 * and the callers rely on that to tell a miss from a hit. The checks of mkisofs and cdrecord also
 * insist on exit result 0, while those of mpg123, ogg123 and sox go by the output alone.
 */
#include "config/ToolVersionChecks.h"

#include "config/ToolProbes.h"
#include "config/Config.h"
#include "config/ToolOutput.h"
#include "lang/Exception.h"
#include "lang/Log.h"

#include <cstring>
#include <strings.h>

namespace {
// A fixed set, independent of the locale. Unlike the C library's isspace it also takes a negative
// char without undefined behaviour.
bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

const char* skipSpace(const char* p) {
    // The terminating null is not in the set, so the loop stops at the end of the string at the
    // latest.
    while (isSpace(*p)) {
        ++p;
    }
    return p;
}

// The word at p (white space first skipped), as scanf's "%s" reads it.
std::string word(const char* p) {
    p = skipSpace(p);
    const char* end = p;
    while (*end != '\0' && !isSpace(*end)) {
        ++end;
    }
    return std::string(p, end);
}

// p advanced past prefix when it starts with it, else nullptr.
const char* after(const char* p, const char* prefix) {
    std::size_t length = std::strlen(prefix);
    // strncmp stops at the end of p, so a line shorter than the prefix is simply no match.
    return std::strncmp(p, prefix, length) == 0 ? p + length : nullptr;
}

// The text after "<something>:" and white space, or nullptr when the line does not
// start with at least one character before a colon.
const char* afterLabel(const char* line) {
    const char* colon = std::strchr(line, ':');
    if (colon == nullptr || colon == line) {
        return nullptr;
    }
    return skipSpace(colon + 1);
}

// key names the configuration item that holds the program's path, such as "cdrecordPath".
ToolOutput runTool(const Config& config, const char* key, const ArgList& args) {
    return ToolOutput::run(config.getActiveValue(key), args);
}
}  // namespace

String ToolVersionChecks::mpg123Version(const char* line) {
    // Old releases print "Version 0.59r ..."; current ones an indented
    // "version 1.31.2; written and copyright by ...".
    const char* p = skipSpace(line);
    const char* rest = after(p, "Version");
    if (rest == nullptr) {
        rest = after(p, "version");
    }
    if (rest == nullptr) {
        return String();
    }
    std::string version = word(rest);
    // word stops only at white space, so punctuation sticks to the version: "1.31.2;" becomes
    // "1.31.2" here.
    while (!version.empty() && (version.back() == ';' || version.back() == ',')) {
        version.pop_back();
    }
    return String(std::move(version));
}

String ToolVersionChecks::ogg123Version(const char* line) {
    // "<program> <version text up to a colon>": "ogg123 from vorbis-tools 1.4.2".
    const char* p = skipSpace(line);
    if (*p == '\0') {
        return String();
    }
    // The first word is skipped without being compared with anything, so any line with a second
    // word gives a text. "ogg123 from vorbis-tools 1.4.2" gives "from vorbis-tools 1.4.2".
    while (*p != '\0' && !isSpace(*p)) {
        ++p;
    }
    p = skipSpace(p);
    const char* end = p;
    while (*end != '\0' && *end != ':') {
        ++end;
    }
    return String(std::string(p, end));
}

String ToolVersionChecks::soxVersion(const char* line) {
    // "sox: Version 12.17.9" of old releases, "sox:      SoX v14.4.2" of current ones.
    const char* p = afterLabel(line);
    if (p == nullptr) {
        return String();
    }
    if (const char* rest = after(p, "Version")) {
        return String(word(rest));
    }
    if (const char* rest = after(p, "SoX")) {
        // The "v" has to follow "SoX" after optional white space and is cut off: "SoX v14.4.2"
        // gives "14.4.2".
        if (const char* number = after(skipSpace(rest), "v")) {
            return String(word(number));
        }
    }
    return String();
}

void ToolVersionChecks::checkMkisofsVersion(Config& config) {
    ToolOutput output = runTool(config, "mkisofsPath", MkisofsProbe::version());
    // Tested before the exit result, so a program that prints nothing is reported as not runnable,
    // whatever its result was.
    if (output.lines.empty()) {
        throw Exception("Cannot run mkisofs");
    }
    if (output.result != 0) {
        throw Exception("Error running mkisofs -version");
    }
    for (const std::string& line : output.lines) {
        if (!MkisofsProbe::isVersionLine(line.c_str())) {
            continue;
        }
        Log::get().log(3, String(line));
        String version = CdrecordProbe::versionText(line.c_str());
        if (version.isEmpty()) {
            // Leads to the exception below. Only the first line that passes isVersionLine is
            // tried; later ones are not looked at.
            break;
        }
        config.mkisofsVersion = version;
        // This searches all the lines, not just the one chosen above, so a genisoimage that names
        // itself on another line is found too. Without such a line mkisofsProgram gets the same
        // text as mkisofsVersion.
        String running = runningProgram(output.lines, "genisoimage");
        config.mkisofsProgram = running.isEmpty() ? version : running;
        return;
    }
    throw Exception("Cannot get the version of mkisofs");
}

void ToolVersionChecks::checkCdrecordVersion(Config& config) {
    ToolOutput output = runTool(config, "cdrecordPath", CdrecordProbe::version());
    if (output.lines.empty()) {
        throw Exception("can't run cdrecord");
    }
    if (output.result != 0) {
        throw Exception("error running cdrecord -version");
    }
    // The first line is taken as it is, without a search as for mkisofs. front() needs the check
    // for empty output above.
    const std::string& line = output.lines.front();
    Log::get().log(3, String(line));
    String version = CdrecordProbe::versionText(line.c_str());
    if (version.isEmpty()) {
        throw Exception("can't get version of cdrecord");
    }
    config.cdrecordVersion = version;
    String running = runningProgram(output.lines, "wodim");
    config.cdrecordProgram = running.isEmpty() ? version : running;
}

String ToolVersionChecks::runningProgram(const std::vector<std::string>& lines, const char* name) {
    const std::size_t length = std::strlen(name);
    for (const std::string& line : lines) {
        const char* p = skipSpace(line.c_str());
        // p[length] is read only after length characters have matched, so it is at most the
        // terminating null. Requiring white space there keeps a longer word that merely begins
        // with name from matching.
        if (strncasecmp(p, name, length) != 0 || !isSpace(p[length])) {
            continue;
        }
        std::string version = word(p + length);
        // A line with the name but nothing behind it does not end the search.
        if (!version.empty()) {
            return String(std::string(name) + " " + version);
        }
    }
    return String();
}

String ToolVersionChecks::versionAfterWord(const std::string& line) {
    std::size_t at = line.find("version ");
    if (at == std::string::npos) {
        return String();
    }
    // 8 is the length of "version ". From "version 7.1," word takes "7.1,", and the loop below
    // cuts the comma.
    std::string version = word(line.c_str() + at + 8);
    while (!version.empty() && (version.back() == ',' || version.back() == ';')) {
        version.pop_back();
    }
    return String(std::move(version));
}

String ToolVersionChecks::growisofsVersion(const Config& config) {
    // The catch keeps a failed start away from the caller: it becomes a log line and an empty
    // version.
    try {
        ArgList version;
        version.add("-version");
        // Binding the loop to the lines member keeps the whole temporary ToolOutput alive until
        // the loop ends.
        for (const std::string& line : runTool(config, "growisofsPath", version).lines) {
            if (line.find("growisofs") != std::string::npos) {
                // The first line that mentions growisofs decides, even when it holds no version
                // and the result is empty.
                return versionAfterWord(line);
            }
        }
    } catch (const Exception& failure) {
        Log::get().log(2, emptyString.append("growisofs -version: ").append(failure.message()));
    }
    return String();
}

void ToolVersionChecks::checkGracetime(Config& config) {
    // The exit result does not matter: only the help text is looked at.
    ToolOutput output = runTool(config, "cdrecordPath", CdrecordProbe::help());
    for (const std::string& line : output.lines) {
        if (CdrecordProbe::offersGracetime(line.c_str())) {
            // Without the option in the help text the item keeps the value it had.
            config.setActiveInt("gracetime", 2);
        }
    }
}

void ToolVersionChecks::checkMpg123(Config& config) {
    String path = config.getActiveValue("mpg123Path");
    ToolOutput output = ToolOutput::run(path, ArgList{"--longhelp"});
    if (output.lines.empty()) {
        throw Exception(emptyString.append("cannot run mpg123 (").append(path).append(")"));
    }
    for (const std::string& line : output.lines) {
        String version = mpg123Version(line.c_str());
        if (!version.isEmpty()) {
            // The loop goes on after a hit, so the last line with a version wins. When no line has
            // one, mpg123Version keeps its former value.
            config.mpg123Version = version;
        }
    }
}

void ToolVersionChecks::checkOgg123(Config& config) {
    String path = config.getActiveValue("ogg123Path");
    ToolOutput output = ToolOutput::run(path, ArgList{"--version"});
    if (output.lines.empty()) {
        Exception failure(emptyString.append("Cannot run ogg123 (").append(path).append(")"));
        failure.setHint(emptyString.append("Try one of\n<ul>\n<li>install the vorbis-tools")
                            .append(" and/or adjust <b>ogg123Path</b> in ")
                            .append(config.configFile)
                            .append("</li>\n<li>set <b>audioCDSupport=off</b> in ")
                            .append(config.configFile)
                            .append("</li></ul>"));
        throw failure;
    }
    for (const std::string& line : output.lines) {
        String version = ogg123Version(line.c_str());
        if (!version.isEmpty()) {
            config.ogg123Version = version;
        }
    }
    // The release candidates of 1.0 cannot write the raw output the tracks need.
    if (config.ogg123Version.indexOf("1.0rc") >= 0) {
        throw Exception(emptyString.append("ogg123 ")
                            .append(config.ogg123Version)
                            .append(" does not work with Quenlar. Get 1.0!"));
    }
}

void ToolVersionChecks::checkSox(Config& config) {
    String path = config.getActiveValue("soxPath");
    ToolOutput output = ToolOutput::run(path, ArgList{"-h"});
    if (output.lines.empty()) {
        Exception failure(emptyString.append("Cannot run sox (").append(path).append(")"));
        failure.setHint(emptyString.append("Try one of\n<ul>\n<li>install sox and/or adjust <b>soxPath</b> in ")
                            .append(config.configFile)
                            .append("</li>\n<li>set <b>audioCDSupport=off</b> in ")
                            .append(config.configFile)
                            .append("</li></ul>"));
        throw failure;
    }
    // Lines without a label before a colon, or with other text behind it, give an empty version
    // and are passed over.
    for (const std::string& line : output.lines) {
        String version = soxVersion(line.c_str());
        if (!version.isEmpty()) {
            config.soxVersion = version;
        }
    }
}

#pragma once

#include "ConfigTestSupport.h"

#include "config/Config.h"
#include "lang/Log.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

// The reload's tests run the checks of a service started as root and change the
// owners of files.
#define SKIP_UNLESS_ROOT()                                                  \
    if (::geteuid() != 0) {                                                 \
        GTEST_SKIP() << "needs root, as the daemon's start-up does";        \
    }

// What a fake program prints on standard output and error, and its exit code.
struct ToolAnswer {
    std::string out;
    std::string err;
    int exit = 0;
};

// Text as one single-quoted word of a shell script.
inline std::string shellQuoted(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

// Only shell built-ins, so that the programs run with PATH naming nothing but the
// test's own folder.
inline std::string answerLines(const ToolAnswer& answer) {
    std::string lines;
    if (!answer.out.empty()) {
        lines += "printf '%s' " + shellQuoted(answer.out) + "\n";
    }
    if (!answer.err.empty()) {
        lines += "printf '%s' " + shellQuoted(answer.err) + " >&2\n";
    }
    return lines + "exit " + std::to_string(answer.exit) + "\n";
}

inline std::string answerScript(const ToolAnswer& answer) {
    return "#!/bin/sh\n" + answerLines(answer);
}

// A program that answers by its first argument (a shell case pattern); exit 1 otherwise.
inline std::string dispatchScript(const std::vector<std::pair<std::string, ToolAnswer>>& branches) {
    std::string script = "#!/bin/sh\ncase \"$1\" in\n";
    for (const auto& [pattern, answer] : branches) {
        script += pattern + ")\n" + answerLines(answer) + ";;\n";
    }
    return script + "esac\nexit 1\n";
}

inline void writeProgram(const std::string& path, const std::string& script, mode_t mode = 0755) {
    writeFile(path, script);
    ::chmod(path.c_str(), mode);
}

// What the installed tools print (wodim, genisoimage, mpg123, vorbis-tools, SoX).
const std::string wodimVersion =
    "Cdrecord-yelling-line-to-tell-frontends-to-use-it-like-version 2.01.01a03-dvd \n"
    "Wodim 1.1.11\nCopyright (C) 2006 Cdrkit suite contributors\n";
const std::string wodimHelp =
    "Usage: wodim [options] track1...trackn\nOptions:\n"
    "\t-version\tprint version information and exit\n"
    "\tgracetime=#\tset the grace time before starting to write to #.\n";
const std::string scanWriterAndReader =
    "scsibus1:\n"
    "\t1,0,0\t100) 'OPTIDRV ' 'DVDRW OD-4816A  ' '1.07' Removable CD-ROM\n"
    "\t1,1,0\t101) 'CDMAKER ' 'CD-ROM CDR-5248 ' '2.10' Removable CD-ROM\n"
    "\t1,2,0\t102) *\n";
const std::string wodimInquiry =
    "Device type    : Removable CD-ROM\nVersion        : 0\nResponse Format: 2\nCapabilities   : \n"
    "Vendor_info    : 'OPTIDRV '\nIdentification : 'DVDRW OD-4816A  '\nRevision       : '1.07'\n"
    "Device seems to be: Generic mmc2 DVD-R/DVD-RW.\n";
const std::string mkisofsVersion =
    "mkisofs 2.01 is not what you see here. This line is only a fake for too clever\n"
    "GUIs and other frontend applications. In fact, this program is:\ngenisoimage 1.1.11 (Linux)\n";
const std::string mpg123Help =
    "High Performance MPEG 1.0/2.0/2.5 Audio Player for Layers 1, 2 and 3\n"
    "\tversion 1.31.2; written and copyright by Michael Hipp and others\n\n"
    "usage: mpg123 [option(s)] [file(s) | URL(s) | -]\n";
const std::string soxHelp = "sox:      SoX v14.4.2\n\nUsage summary: [gopts] [[fopts] infile]... [fopts] outfile\n";

// The answers of every program the reload runs.
struct FakeTools {
    ToolAnswer cdrecordVersion{"", wodimVersion, 0};
    ToolAnswer cdrecordHelp{"", wodimHelp, 0};
    ToolAnswer scanbus{scanWriterAndReader, "", 0};
    ToolAnswer inquiry{wodimInquiry, "", 0};
    ToolAnswer mkisofs{mkisofsVersion, "", 0};
    ToolAnswer mpg123{mpg123Help, "", 0};
    ToolAnswer ogg123{"", "ogg123 from vorbis-tools 1.4.2\n", 0};
    ToolAnswer sox{soxHelp, "", 0};
    ToolAnswer growisofs{"* growisofs by <appro@fy.chalmers.se>, version 7.1,\n"
                         "  front-ending to genisoimage: genisoimage 1.1.11 (Linux)\n",
                         "", 0};
    // Programs of bin that are removed instead.
    std::vector<std::string> missing;
};

// A configuration in a folder of its own (etc/config, log, spool, home) with fake
// programs in bin, the only folder of PATH, simulation on and the service running
// as root. The configuration is installed and the log goes to a file, so that a
// reload can be run and looked at as start-up runs it.
class ReloadBed {
public:
    ReloadBed() : savedPath_(std::getenv("PATH") != nullptr ? std::getenv("PATH") : "") {
        makeFolders();
        writeTools(FakeTools());
        writeConfig({});
        auto config = std::make_unique<Config>(String(configFile()));
        config_ = config.get();
        Config::install(std::move(config));
        // Bare names, resolved by the reload through PATH.
        config_->setSchedulerPath = "setScheduler";
        config_->verifyPath = "Kestrify";
        ::setenv("PATH", bin().c_str(), 1);
        Log::get().openFile(String(dir.file("daemon.log")));
    }
    ~ReloadBed() {
        Log::get().close();
        Config::install(nullptr);
        ::setenv("PATH", savedPath_.c_str(), 1);
    }
    ReloadBed(const ReloadBed&) = delete;
    ReloadBed& operator=(const ReloadBed&) = delete;

    std::string bin() const { return dir.file("bin"); }
    std::string configFile() const { return dir.file("etc/config"); }
    Config& config() { return *config_; }

    void makeFolders() const {
        for (const char* folder : {"etc", "log", "spool", "home", "bin"}) {
            ::mkdir(dir.file(folder).c_str(), 0755);
        }
    }

    void writeTools(const FakeTools& tools) const {
        writeProgram(dir.file("bin/cdrecord-dummy"), dispatchScript({{"-version", tools.cdrecordVersion},
                                                                      {"-help", tools.cdrecordHelp},
                                                                      {"-scanbus", tools.scanbus},
                                                                      {"dev=1,0,0", tools.inquiry}}));
        writeProgram(dir.file("bin/mkisofs-dummy"), answerScript(tools.mkisofs));
        writeProgram(dir.file("bin/mpg123"), answerScript(tools.mpg123));
        writeProgram(dir.file("bin/ogg123"), answerScript(tools.ogg123));
        writeProgram(dir.file("bin/sox"), answerScript(tools.sox));
        writeProgram(dir.file("bin/growisofs-dummy"), answerScript(tools.growisofs));
        for (const char* name : {"dvd+rw-format-dummy", "setScheduler", "Kestrify-dummy", "Kestrify"}) {
            writeProgram(dir.file(std::string("bin/") + name), answerScript({}));
        }
        for (const std::string& name : tools.missing) {
            ::unlink(dir.file("bin/" + name).c_str());
        }
    }

    // The base lines; every value a case changes is set here, so that writing the
    // file again without the case's lines undoes the case.
    std::vector<std::string> baseLines() const {
        return {"logDir = " + dir.file("log"),
                "spoolDir = " + dir.file("spool"),
                "homeDir = " + dir.file("home"),
                "user = root",
                "group = root",
                "simulation = on",
                "verify = on",
                "MP3decoding = on",
                "audioCDSupport = on",
                "cdrdao = off",
                "imageOnTheFly = on",
                "maxMBytesInSpoolDir = 1600",
                "maxMBytesPerSession = 800",
                "maxOpenSessions = auto",
                "logLevel = 4",
                "cdrdaoPath = cdrdao",
                "cdrecordPath = cdrecord",
                "DVDplusRW_formatPath = dvd+rw-format",
                "growisofsPath = growisofs",
                "mkisofsPath = mkisofs",
                "mpg123Path = mpg123",
                "ogg123Path = ogg123",
                "soxPath = sox"};
    }

    // The base lines, then extra (a later line wins).
    void writeConfig(const std::vector<std::string>& extra) const {
        std::string text;
        for (const std::string& line : baseLines()) {
            text += line + "\n";
        }
        for (const std::string& line : extra) {
            text += line + "\n";
        }
        writeFile(configFile(), text);
    }

    void reload() { config_->reload(); }

    std::string errorMessage() const {
        std::optional<Exception> error = config_->error();
        return error ? error->message().str() : "(none)";
    }
    std::string errorHint() const {
        std::optional<Exception> error = config_->error();
        return error ? error->hint().str() : "";
    }
    std::string log() const { return readFile(dir.file("daemon.log")); }

    // Replaces "@DIR@" by the folder, "@BIN@" by its bin folder and "@NEXT@" by the
    // number of the first line after the base lines.
    std::string expand(std::string text) const {
        const std::pair<std::string, std::string> names[] = {
            {"@BIN@", bin()}, {"@DIR@", dir.path()}, {"@NEXT@", std::to_string(baseLines().size() + 1)}};
        for (const auto& [name, value] : names) {
            for (std::size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + value.size())) {
                text.replace(at, name.size(), value);
            }
        }
        return text;
    }

    TempDir dir;

private:
    std::string savedPath_;
    Config* config_ = nullptr;
};

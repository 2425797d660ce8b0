/*
 * Turns the program's arguments and environment into Options, driven by one table of commands and
 * one of options; the help text is built from the same tables. parse() first splits the words and
 * only collects the options, then sets the defaults from the environment, applies the collected
 * options over them, and finally checks them against the command. That order lets options stand
 * before or after the command and lets them override the environment. Wrong input ends in a
 * UsageError with a text for the user.
 */
#include "CommandLine.h"
#include "ServerChoice.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "ServerAddress.h"

namespace CommandLine {

namespace {

// minArgs and maxArgs count the words after the command; check() shows the synopsis when the count
// does not fit.
struct CommandEntry {
    const char* name;
    int minArgs;
    int maxArgs;  // -1: any number
    const char* synopsis;
    const char* help;
};

// "data" accepts no argument because a disc can be made of --link files alone; check() refuses it
// when both are missing. A new command that needs an account must also be added to needsUser(),
// and one that writes a disc to burns().
const CommandEntry commands[] = {
    {"data", 0, 1, "data DIR", "burn the folder DIR: its contents become the top of the disc"},
    {"iso", 1, 1, "iso IMAGE", "burn an ISO 9660 image (server:PATH for an image on the server)"},
    {"audio", 1, -1, "audio FILE...", "burn an audio CD of MP3, Ogg Vorbis and WAV files, in this order"},
    {"reopen", 1, 1, "reopen ID", "burn the stored session ID again"},
    {"blank", 0, 1, "blank [all|fast|session]", "blank a rewritable disc (fast when no mode is given)"},
    {"copy", 0, 0, "copy", "copy the master CD in the server's CD-ROM drive"},
    {"exports", 0, 1, "exports [DIR]", "list the files the server exports (below DIR)"},
    {"sessions", 0, 0, "sessions", "list the sessions stored for the account"},
    {"login", 0, 0, "login", "check that the account can log in"},
    {"new-account", 2, 2, "new-account ID EMAIL", "create an account; the server mails its password to EMAIL"},
    {"change-password", 0, 0, "change-password", "change the account's password"},
    {"status", 0, 0, "status", "show the server's capabilities, writers, connections and spool"},
    {"jobs", 0, 0, "jobs", "list the account's jobs, newest first, with their results"},
    {"job", 1, 1, "job ID", "show one job of the account with its manifest"},
    {"check", 0, 1, "check [JOB]", "check a disc against its job's manifest (found by the disc's volume without JOB)"},
};

// Which commands an option applies to; "burn" stands for data, iso, audio and reopen.
struct OptionEntry {
    const char* longName;
    // 0 when there is only the long form.
    char shortName;
    const char* argName;  // nullptr: a switch
    // helpText() prints a heading whenever this differs from the entry before, so the table's
    // order decides the layout of the help.
    const char* group;
    const char* commands; // blank-separated; nullptr: every command
    const char* help;
    // A plain function pointer, so the lambdas in the table cannot capture anything: they see only
    // the Options and the value, which is empty for a switch.
    void (*apply)(Options&, const std::string&);
};

// Accepts a decimal number from low to high, both included, and names the option in the error. The
// empty text needs its own test, since strtol stops at its end without an error. "12x" fails
// because end is left at the x, and a number too big for long fails because strtol returns the
// largest long, which is above high.
int number(const std::string& text, const char* option, int low, int high)
{
    char* end = nullptr;
    long value = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || value < low || value > high)
        throw UsageError(std::string("--") + option + " takes a number from " + std::to_string(low) + " to " +
                         std::to_string(high) + ", not \"" + text + "\"");
    return static_cast<int>(value);
}

// Upper and lower case are alike, and the CD types become one: "cd-rw" gives "CD-R", while
// "dvd+rw" stays its own type as "DVD+RW".
std::string mediumName(const std::string& text)
{
    std::string upper = text;
    // The parameter is unsigned char because toupper is undefined for the negative values a plain
    // char can have.
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    if (upper == "CD" || upper == "CD-R" || upper == "CD-RW")
        return "CD-R";
    if (upper == "DVD+R" || upper == "DVD+RW")
        return upper;
    throw UsageError("--medium is CD-R, CD-RW, DVD+R or DVD+RW, not \"" + text + "\"");
}

// Adding an entry is enough for parsing, the help and optionNames(); rules that involve several
// options belong in check(). An option given twice is applied twice, so the later value wins,
// except for --link, which adds to a list.
const OptionEntry options[] = {
    {"server", 's', "HOST[:PORT]", "Connection", nullptr,
     "the server (default: $ZORVEL_SERVER, else localhost:12411); several joined by \",\": the first with a free writer",
     [](Options& o, const std::string& v) { o.server = v; }},
    {"tls", 0, nullptr, "Connection", nullptr, "connect to the server's TLS port and check its certificate",
     [](Options& o, const std::string&) { o.tls = true; }},
    {"tls-trust", 0, "FILE", "Connection", nullptr, "with --tls, trust the certificate in FILE instead of the system's",
     [](Options& o, const std::string& v) { o.tlsTrust = v; }},
    {"user", 'u', "ID", "Connection", nullptr, "log in with this account (default: $ZORVEL_USER, else anonymous)",
     [](Options& o, const std::string& v) { o.user = v; }},
    {"password-file", 0, "FILE", "Connection", nullptr,
     "read the password from the first line of FILE (else $ZORVEL_PASSWORD, else a prompt)",
     [](Options& o, const std::string& v) { o.passwordFile = v; }},
    {"new-password-file", 0, "FILE", "Connection", "change-password",
     "read the new password from FILE (else $ZORVEL_NEW_PASSWORD, else a prompt)",
     [](Options& o, const std::string& v) { o.newPasswordFile = v; }},
    {"tag", 0, "TEXT", "Connection", nullptr, "the name the server's status page shows for this client",
     [](Options& o, const std::string& v) { o.tag = v; }},
    {"connect-timeout", 0, "SECONDS", "Connection", nullptr, "give up connecting after SECONDS (default 10)",
     [](Options& o, const std::string& v) { o.connectTimeout = number(v, "connect-timeout", 1, 3600); }},
    {"byte-names", 0, nullptr, "Connection", nullptr, "send names byte by byte (else found out when a name is not ASCII)",
     [](Options& o, const std::string&) { o.byteNames = true; }},

    {"medium", 'm', "TYPE", "Disc", "burn blank", "CD-R (also for CD-RW), DVD+R or DVD+RW (default CD-R)",
     [](Options& o, const std::string& v) { o.medium = mediumName(v); }},
    {"speed", 0, "N", "Disc", "burn copy blank", "write at N-times speed (default: the server's)",
     [](Options& o, const std::string& v) { o.speed = number(v, "speed", 1, 50); }},
    {"copies", 'c', "N", "Disc", "burn copy", "write N discs (default 1)",
     [](Options& o, const std::string& v) { o.copies = number(v, "copies", 1, 99); }},
    {"multi", 0, nullptr, "Disc", "burn copy", "leave the disc open for another session",
     [](Options& o, const std::string&) { o.multi = true; }},
    {"no-joliet", 0, nullptr, "Disc", "data", "no Joliet names (for Windows)",
     [](Options& o, const std::string&) { o.joliet = false; }},
    {"no-rock-ridge", 0, nullptr, "Disc", "data", "no Rock Ridge names, modes and links",
     [](Options& o, const std::string&) { o.rockRidge = false; }},
    {"hfs", 0, nullptr, "Disc", "data", "add an HFS file system (for Macintosh)",
     [](Options& o, const std::string&) { o.hfs = true; }},
    {"volume-id", 'V', "ID", "Disc", "data reopen", "the disc's volume name, up to 32 characters",
     [](Options& o, const std::string& v) {
         o.volumeId = v;
         // Tells "--volume-id=" with nothing after it from an option not given, so that check()
         // can refuse the first.
         o.volumeIdGiven = true;
     }},
    {"boot-image", 0, "PATH", "Disc", "data", "make the disc bootable with the image PATH inside the folder",
     [](Options& o, const std::string& v) { o.bootImage = v; }},
    {"verify", 0, nullptr, "Disc", "burn copy", "compare the written disc with its source",
     [](Options& o, const std::string&) { o.verify = true; }},
    {"simulate", 'n', nullptr, "Disc", "burn copy blank", "simulate: everything but with the laser off",
     [](Options& o, const std::string&) { o.simulate = true; }},
    {"offline", 0, nullptr, "Disc", "burn", "let the server burn on its own once it has a writer; do not wait",
     [](Options& o, const std::string&) { o.offline = true; }},
    {"blank-first", 0, nullptr, "Disc", "burn copy", "blank a rewritable disc (fast) before writing",
     [](Options& o, const std::string&) { o.blankFirst = true; }},
    {"require-empty", 0, nullptr, "Disc", "burn", "refuse a disc that already holds tracks",
     [](Options& o, const std::string&) { o.requireEmpty = true; }},
    {"dao", 0, nullptr, "Disc", "audio reopen", "write audio tracks disc-at-once (no gaps added)",
     [](Options& o, const std::string&) { o.dao = true; }},
    {"overburn", 0, nullptr, "Disc", "burn", "write beyond the disc's official size, where the server allows it",
     [](Options& o, const std::string&) { o.overburn = true; }},
    {"oversize", 0, nullptr, "Disc", "burn", "the disc holds more than a standard one: send what does not fit one",
     [](Options& o, const std::string&) { o.oversize = true; }},
    {"format", 0, nullptr, "Disc", "burn", "format a DVD+RW before writing",
     [](Options& o, const std::string&) { o.format = true; }},
    {"manifest-on-disc", 0, nullptr, "Disc", "data reopen",
     "also write the SHA256SUMS of every file into the disc's root (check it with sha256sum -c)",
     [](Options& o, const std::string&) { o.manifestOnDisc = true; }},
    {"reader", 0, nullptr, "Disc", "check", "read the disc in the server's CD-ROM drive instead of a writer",
     [](Options& o, const std::string&) { o.fromReader = true; }},
    {"limit", 0, "N", "Output", "jobs", "list at most N jobs (default 20)",
     [](Options& o, const std::string& v) { o.limit = number(v, "limit", 1, 1000); }},
    {"dvd-video", 0, nullptr, "Disc", "data reopen", "write a DVD-Video disc (the folder holds VIDEO_TS)",
     [](Options& o, const std::string&) { o.dvdVideo = true; }},
    {"hide-contents", 0, nullptr, "Disc", "data reopen", "a new session does not show the earlier sessions' files",
     [](Options& o, const std::string&) { o.hideContents = true; }},

    {"session", 0, "ID", "Session", "data iso audio", "store the upload on the server as session ID (needs --user)",
     [](Options& o, const std::string& v) { o.session = v; }},
    {"no-burn", 0, nullptr, "Session", "data iso audio", "only store the session (with --session); burn it later with reopen",
     [](Options& o, const std::string&) { o.noBurn = true; }},
    {"link", 0, "SERVERPATH[=NAME]", "Session", "data",
     "put the server's exported file SERVERPATH on the disc (as NAME); may be repeated",
     [](Options& o, const std::string& v) { o.links.push_back(v); }},
    {"skip-links", 0, nullptr, "Session", "data", "leave out symbolic links (default: the files they point to)",
     [](Options& o, const std::string&) { o.followLinks = false; }},

    {"verbose", 'v', nullptr, "Output", nullptr, "also show the lines of cdrecord, mkisofs and the verification",
     [](Options& o, const std::string&) { o.verbose = true; }},
    {"json", 0, nullptr, "Output", nullptr, "print one JSON object per event instead of text",
     [](Options& o, const std::string&) { o.json = true; }},
    {"help", 'h', nullptr, "Output", nullptr, "show this text", [](Options& o, const std::string&) { o.help = true; }},
    {"version", 0, nullptr, "Output", nullptr, "show the version", [](Options& o, const std::string&) { o.version = true; }},
};

// Returns nullptr for an unknown name; otherwise the pointer leads into the static table and stays
// valid.
const CommandEntry* findCommand(const std::string& name)
{
    for (const CommandEntry& c : commands)
        if (name == c.name)
            return &c;
    return nullptr;
}

bool appliesTo(const OptionEntry& option, const std::string& command)
{
    if (option.commands == nullptr)
        return true;
    // The blanks on both sides make whole words match: without them "job" would be found in the
    // "jobs" of --limit.
    std::string list = std::string(" ") + option.commands + " ";
    if (list.find(" " + command + " ") != std::string::npos)
        return true;
    // "burn" does not include copy, although burns() does, so an option for copies has to name it.
    // --verify, with "burn copy", is accepted there, while --offline, with "burn", is not.
    return burns(command) && command != "copy" && list.find(" burn ") != std::string::npos;
}

// An option found on the command line, kept until the environment has been read and the command is
// known.
struct Given {
    const OptionEntry* option;
    std::string value;
};

bool needsUser(const std::string& command)
{
    return command == "reopen" || command == "sessions" || command == "login" || command == "change-password" ||
           command == "jobs" || command == "job" || command == "check";
}

// Checks what a single table entry cannot express. The command must already be known, because the
// result of findCommand() is used without a test; parse() makes sure of that. The first broken
// rule throws, so the user sees one message at a time.
void check(const Options& o)
{
    const CommandEntry* c = findCommand(o.command);
    int n = static_cast<int>(o.args.size());
    // A negative maxArgs switches off the upper limit, as for the files of audio.
    if (n < c->minArgs || (c->maxArgs >= 0 && n > c->maxArgs))
        throw UsageError(std::string("usage: zorvel-burn [OPTIONS] ") + c->synopsis);
    if (needsUser(o.command) && o.user.empty())
        throw UsageError(o.command + " needs an account: give --user ID (or set ZORVEL_USER)");
    // A list of servers is checked in full before any connection, so a typing error in the last
    // one is found too.
    for (const std::string& server : ServerChoice::split(o.server))
        if (!ServerAddress::parse(server))
            throw UsageError("--server is HOST or HOST:PORT with a port from 1 to 65535, not \"" + server + "\"");
    if (o.command == "data" && o.args.empty() && o.links.empty())
        throw UsageError("usage: zorvel-burn [OPTIONS] data DIR (or --link SERVERPATH)");
    if (o.command == "blank" && n == 1 && o.args[0] != "all" && o.args[0] != "fast" && o.args[0] != "session")
        throw UsageError("blank takes the mode all, fast or session, not \"" + o.args[0] + "\"");
    if (!o.session.empty() && o.user.empty())
        throw UsageError("--session needs --user: the server removes an anonymous session when the connection ends");
    if (o.noBurn && o.session.empty())
        throw UsageError("--no-burn needs --session ID, so that the session can be burned later");
    if (o.volumeIdGiven && (o.volumeId.empty() || o.volumeId.size() > 32))
        throw UsageError("--volume-id takes 1 to 32 characters");
    // Reached by "data" with links only: the path lies inside a folder, and none was given.
    if (!o.bootImage.empty() && o.args.empty())
        throw UsageError("--boot-image names a file inside the folder given to data");
    if (o.noBurn && o.offline)
        throw UsageError("--no-burn and --offline do not go together");
    auto isJobId = [](const std::string& text) {
        // At most 15 digits, so the number always fits in 64 bits. The last condition refuses zero
        // in any length: "000" equals three zeros, but "007" passes.
        return !text.empty() && text.size() < 16 && text.find_first_not_of("0123456789") == std::string::npos &&
               text != std::string(text.size(), '0');
    };
    if ((o.command == "job" || o.command == "check") && n == 1 && !isJobId(o.args[0]))
        throw UsageError(o.command + " takes a job number, not \"" + o.args[0] + "\"");
    for (const std::string& link : o.links)
        if (link.empty() || link[0] == '=')
            throw UsageError("--link takes SERVERPATH or SERVERPATH=NAME, not \"" + link + "\"");
}

}  // namespace

// Decides which commands the word "burn" in the option table can stand for; appliesTo() then takes
// copy out again.
bool burns(const std::string& command)
{
    return command == "data" || command == "iso" || command == "audio" || command == "reopen" || command == "copy";
}

Options parse(const std::vector<std::string>& args, const Environment& env)
{
    Options o;
    // Collected here and not applied at once, because the command may still follow and the
    // environment's values must be set first.
    std::vector<Given> given;
    bool optionsEnded = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // A lone "-" and an empty word are not options. The first plain word becomes the command
        // and the others its arguments, wherever options stand between them.
        if (optionsEnded || a.size() < 2 || a[0] != '-') {
            if (o.command.empty())
                o.command = a;
            else
                o.args.push_back(a);
            continue;
        }
        // After this even words with a dash are arguments, so "data -- -x" burns a folder called
        // "-x".
        if (a == "--") {
            optionsEnded = true;
            continue;
        }
        const OptionEntry* spec = nullptr;
        std::string value;
        bool hasValue = false;
        if (a[1] == '-') {
            std::string name = a.substr(2);
            // Only the first "=" separates: "--link=/a=b" gives the option link and the value
            // "/a=b".
            size_t eq = name.find('=');
            if (eq != std::string::npos) {
                value = name.substr(eq + 1);
                name.resize(eq);
                hasValue = true;
            }
            for (const OptionEntry& s : options)
                if (name == s.longName)
                    spec = &s;
            if (spec == nullptr)
                throw UsageError("unknown option --" + name + " (see zorvel-burn --help)");
            if (spec->argName == nullptr && hasValue)
                throw UsageError("--" + name + " takes no value");
        } else {
            for (const OptionEntry& s : options)
                if (s.shortName == a[1])
                    spec = &s;
            if (spec == nullptr)
                throw UsageError("unknown option " + a.substr(0, 2) + " (see zorvel-burn --help)");
            // "-c3" carries the value "3". "-vn" is refused because v is a switch, so short
            // switches cannot be joined. An "=" is not removed here: "-c=3" would give "=3".
            if (a.size() > 2) {
                if (spec->argName == nullptr)
                    throw UsageError("give short options one by one: " + a);
                value = a.substr(2);
                hasValue = true;
            }
        }
        // hasValue and not the value decides, so "--tag=" stays empty and does not take the next
        // word.
        if (spec->argName != nullptr && !hasValue) {
            if (i + 1 >= args.size())
                throw UsageError(std::string("--") + spec->longName + " needs a value (" + spec->argName + ")");
            // The next word is taken whatever it looks like, even with a dash in front, and the
            // loop then skips it.
            value = args[++i];
        }
        given.push_back({spec, value});
    }

    // An empty variable counts as unset here, so the server is never empty at this point.
    if (const char* server = env("ZORVEL_SERVER"); server != nullptr && *server != '\0')
        o.server = server;
    else
        o.server = "localhost";
    // An empty value is the same as none, since an empty user means anonymous.
    if (const char* user = env("ZORVEL_USER"); user != nullptr)
        o.user = user;
    // The order of the command line is kept. Values are checked here too, so "--copies 0 --help"
    // reports the wrong number instead of showing the help.
    for (const Given& g : given)
        g.option->apply(o, g.value);

    // Both work without a command, so they return before one is demanded; the rest of the Options
    // is then unchecked.
    if (o.help || o.version)
        return o;
    if (o.command.empty())
        throw UsageError("no command given (see zorvel-burn --help)");
    if (findCommand(o.command) == nullptr)
        throw UsageError("unknown command \"" + o.command + "\" (see zorvel-burn --help)");
    // This looks at the options as given and not at their effect, so an option that only repeats a
    // default is refused as well.
    for (const Given& g : given)
        if (!appliesTo(*g.option, o.command))
            throw UsageError(std::string("--") + g.option->longName + " does not apply to " + o.command);
    check(o);
    return o;
}

std::vector<std::string> optionNames()
{
    std::vector<std::string> names;
    for (const OptionEntry& s : options)
        names.push_back(s.longName);
    return names;
}

std::vector<std::string> commandNames()
{
    std::vector<std::string> names;
    for (const CommandEntry& c : commands)
        names.push_back(c.name);
    return names;
}

std::string helpText()
{
    std::string text =
        "Usage: zorvel-burn [OPTIONS] COMMAND [ARGUMENTS]\n"
        "Burns discs on a Zorvel server, blanks and copies them, and manages accounts and sessions.\n"
        "\nCommands:\n";
    for (const CommandEntry& c : commands) {
        std::string synopsis = c.synopsis;
        // Pads the left column to 26 characters: "copy" gets 22 blanks. A longer synopsis would
        // still get one, so the texts never touch.
        text += "  " + synopsis + std::string(synopsis.size() < 26 ? 26 - synopsis.size() : 1, ' ') + c.help + "\n";
    }
    std::string group;
    for (const OptionEntry& s : options) {
        if (group != s.group) {
            group = s.group;
            text += "\n" + group + " options:\n";
        }
        // The four blanks are as wide as "-s, ", so the long names line up with or without a short
        // form.
        std::string left = s.shortName != 0 ? std::string("-") + s.shortName + ", " : "    ";
        left += std::string("--") + s.longName;
        if (s.argName != nullptr)
            left += std::string(" ") + s.argName;
        // Here the left column is 30 characters wide, not counting the two blanks in front.
        text += "  " + left + std::string(left.size() < 30 ? 30 - left.size() : 1, ' ') + s.help + "\n";
    }
    // The exit codes are written out in this text and not taken from constants, so a change to
    // them has to be made here as well.
    text +=
        "\nPasswords never go on the command line: they come from the file given, the\n"
        "environment variable, or a prompt that does not echo.\n"
        "\nExit status: 0 done, 1 local error (a file that cannot be read), 2 usage,\n"
        "3 connection failed or broke, 4 the server refused a request, 5 the burn,\n"
        "blank or copy failed, 130 cancelled with Ctrl-C.\n";
    return text;
}

}  // namespace CommandLine

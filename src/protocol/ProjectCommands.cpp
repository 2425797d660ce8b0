// list (the server's export tree), and the per-user projects: listProjects,
// saveProject and loadProject.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "audio/AudioHeaders.h"
#include "config/Config.h"
#include "io/Dir.h"
#include "io/Sys.h"
#include "lang/Exception.h"
#include "lang/Log.h"
#include "lang/Path.h"
#include "protocol/CommandTable.h"
#include "protocol/NameCodec.h"
#include "activity/SafeName.h"
#include "protocol/Server.h"
#include "protocol/SpoolCommands.h"
#include "spool/Session.h"
#include "spool/Store.h"

namespace {

// Project paths are kept to the length of the line buffer they were made for.
constexpr size_t maxProjectPath = 1023;

bool endsWithEither(const String& name, const char* lower, const char* upper)
{
    return name.endsWith(lower) || name.endsWith(upper);
}

// " MP3 <seconds>" and the like for an audio file, by the ending of its name; empty
// for other files and for files whose header cannot be read.
std::string audioInformation(const String& name, const String& path)
{
    try {
        if (endsWithEither(name, ".mp3", ".MP3"))
            return " MP3 " + std::to_string(readMp3Info(path).playingSeconds());
        if (endsWithEither(name, ".ogg", ".OGG"))
            return " OGG " + std::to_string(readOggInfo(path).playingSeconds());
        if (endsWithEither(name, ".wav", ".WAV"))
            return " WAV " + std::to_string(readWavInfo(path).playingSeconds());
    } catch (const Exception&) {
    }
    return "";
}

// The folder of the user's projects. The user name may come from the client
// ("user", "system"), so it is made one path component of its own.
String projectDirectory(const Server& server)
{
    return Path(String(Config::get().homeDir).append("/").append(safeName(server.userName)));
}

String projectPath(const Server& server, const String& name)
{
    std::string path = String(projectDirectory(server)).append("/").append(name).str();
    if (path.size() > maxProjectPath)
        path.resize(maxProjectPath);
    return String(std::move(path));
}

// The counters of the user's spool session named like a project; zeros when there is
// none or it cannot be read.
Session::Counters sessionCounters(const Server& server, const String& name)
{
    try {
        if (Store* store = Store::get())
            return store->getSessionInfo(server.userName, name);
    } catch (const Exception&) {
    }
    return {};
}

}  // namespace

void listCommand(Server& server, const Command& command)
{
    requireArgs(command, 1, 1);
    Server::checkPath(command.arg(0));
    Path path(String(Config::get().exportDir).append("/").append(command.arg(0)));
    std::optional<Dir> dir = Dir::tryOpen(path.c_str());
    if (!dir)
        throw Exception("not a directory");
    while (const struct dirent* entry = dir->next()) {
        String name(entry->d_name);
        String full = String(path).append("/").append(name);
        struct stat st;
        bool known = Sys::tryStat(full.c_str(), st);
        long long size = known ? static_cast<long long>(st.st_size) : 0;
        bool directory = known && S_ISDIR(st.st_mode);
        // Only regular files are opened: a FIFO would block the connection.
        std::string audio = known && S_ISREG(st.st_mode) ? audioInformation(name, full) : "";
        server.sendTagged("HINT", "%s %lld %s%s", directory ? "d" : "f", size, Server::encodeName(name).c_str(),
                          audio.c_str());
    }
    server.sendOK("list done");
}

void listProjectsCommand(Server& server, const Command& command)
{
    requireArgs(command, 0, 0);
    String directory = projectDirectory(server);
    std::optional<Dir> dir = Dir::tryOpen(directory.c_str());
    if (!dir)
        throw Exception(emptyString.append("Cannot open the directory ").append(directory));
    while (const struct dirent* entry = dir->next()) {
        String name(entry->d_name);
        Session::Counters counters = sessionCounters(server, name);
        struct stat st;
        long long modified = Sys::tryStat(String(directory).append("/").append(name).c_str(), st)
                                 ? static_cast<long long>(st.st_mtime)
                                 : 0;
        server.sendTagged("HINT", "%s %d %d %lld %lld", Server::encodeName(name).c_str(), counters.files,
                          counters.tracks, counters.sizeInKBytes, modified);
    }
    server.sendOK();
}

void saveProjectCommand(Server& server, const Command& command)
{
    requireArgs(command, 1, 1);
    server.requireLogin();
    Server::checkPath(command.arg(0));
    server.projectFile.reset();
    String path = projectPath(server, command.arg(0));
    makeDirs(path);
    server.projectFile = Sys::tryFopen(path.c_str(), "w");
    if (!server.projectFile)
        throw Exception(emptyString.append("Cannot open ").append(path));
    Log::get().logRequest("project %s started", path.c_str());
    server.sendOK();
}

void loadProjectCommand(Server& server, const Command& command)
{
    requireArgs(command, 1, 1);
    server.requireLogin();
    Server::checkPath(command.arg(0));
    server.projectFile.reset();
    String path = projectPath(server, command.arg(0));
    Sys::File file = Sys::tryFopen(path.c_str(), "r");
    if (!file)
        throw Exception(emptyString.append("Cannot open ").append(path));
    char line[Server::lineSize];
    while (std::fgets(line, sizeof line, file.get()) != nullptr) {
        line[std::strcspn(line, "\n")] = '\0';
        server.sendTagged("HINT", "%s", line);
    }
    file.reset();
    server.sendOK();
}

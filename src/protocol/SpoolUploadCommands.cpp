// The commands that fill the open session: putFile and its three-step form,
// putTrack, mkdir, remove, linkFile and linkTrack.
#include <sys/stat.h>

#include <functional>

#include "config/Config.h"
#include "io/Sys.h"
#include "lang/Exception.h"
#include "lang/Path.h"
#include "protocol/CommandTable.h"
#include "protocol/Server.h"
#include "protocol/SpoolCommands.h"
#include "spool/Session.h"
#include "spool/UploadInput.h"

namespace {

// Where an upload command gives the byte count of the data block that follows its
// line; -1 for commands without data.
int sizeIndex(const String& word)
{
    if (word == "putFile" || word == "putTrack")
        return 1;
    if (word == "putFileContinue")
        return 0;
    return -1;
}

// A data size: decimal digits and nothing else ("1e3" or "0x10" are no sizes).
bool parseSize(const String& text, int& value)
{
    const std::string& digits = text.str();
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos)
        return false;
    return parseDecimal(text, value);
}

// The byte count a command announces; -1 when it announces none that can be read.
long long declaredSize(const Command& command)
{
    const int index = sizeIndex(command.word);
    int size;
    if (index < 0 || command.count() <= index || !parseSize(command.arg(index), size))
        return -1;
    return size;
}

// A command that has a data block whose size cannot be read: what follows its line
// cannot be told apart from the next command, so the connection ends after the reply.
void endWhenSizeUnknown(Server& server, const Command& command)
{
    if (announcesUnknownData(command))
        server.terminate = true;
}

// The announced byte count, counted as received.
long long announcedSize(Server& server, const Command& command)
{
    const long long size = declaredSize(command);
    if (size > 0)
        server.bytesReceived += size;
    return size;
}

void skipData(Server& server, long long size)
{
    if (size > 0) {
        UploadInput input(*server.input);
        input.skip(size);
    }
}

// The checks made before the session reads a data block. When one fails, the block
// is read and discarded first, so that it is never taken for commands.
void beforeData(Server& server, const Command& command, long long size, const std::function<void()>& checks)
{
    try {
        if (announcesUnknownData(command)) {
            server.terminate = true;
            throw Exception("invalid data size: closing the connection");
        }
        checks();
    } catch (const Exception&) {
        skipData(server, size);
        throw;
    }
}

int octalArgument(const Command& command, int index)
{
    int value;
    if (!parseOctal(command.arg(index), value))
        throw Exception("error in command");
    return value;
}

int decimalArgument(const Command& command, int index)
{
    int value;
    if (!parseDecimal(command.arg(index), value))
        throw Exception("error in command");
    return value;
}

// A file below exportDir, as the client names it.
Path serverPath(const String& name)
{
    return Path(String(Config::get().exportDir).append("/").append(name));
}

bool exists(const Path& path)
{
    struct stat st;
    return Sys::tryStat(path.c_str(), st);
}

bool isAudioType(const String& type) { return type == "wav" || type == "mp3" || type == "ogg"; }

}  // namespace

bool announcesUnknownData(const Command& command)
{
    return sizeIndex(command.word) >= 0 && declaredSize(command) < 0;
}

void discardAnnouncedData(Server& server, const Command& command)
{
    endWhenSizeUnknown(server, command);
    skipData(server, declaredSize(command));
}

void putFileCommand(Server& server, const Command& command)
{
    const long long size = announcedSize(server, command);
    int mode = 0;
    int time = 0;
    beforeData(server, command, size, [&] {
        requireArgs(command, 4, 4);
        if (size < 0)
            throw Exception("error in command");
        mode = octalArgument(command, 2);
        time = decimalArgument(command, 3);
        server.requireSession();
        Server::checkPath(command.arg(0));
    });
    UploadInput input(*server.input);
    server.session->putFile(input, command.arg(0), size, mode, time);
    server.sendOK("file stored");
}

void putFileStartCommand(Server& server, const Command& command)
{
    requireArgs(command, 1, 1);
    server.requireSession();
    Server::checkPath(command.arg(0));
    server.session->putFileStart(command.arg(0));
    server.sendOK("file created");
}

void putFileContinueCommand(Server& server, const Command& command)
{
    const long long size = announcedSize(server, command);
    beforeData(server, command, size, [&] {
        requireArgs(command, 1, 1);
        if (size < 0)
            throw Exception("error in command");
        server.requireSession();
    });
    UploadInput input(*server.input);
    server.session->putFileContinue(input, size);
    server.sendOK("file continued");
}

void putFileEndCommand(Server& server, const Command& command)
{
    requireArgs(command, 2, 2);
    int mode = octalArgument(command, 0);
    int time = decimalArgument(command, 1);
    server.requireSession();
    server.session->putFileEnd(mode, time);
    server.sendOK("file closed");
}

void putTrackCommand(Server& server, const Command& command)
{
    const long long size = announcedSize(server, command);
    beforeData(server, command, size, [&] {
        requireArgs(command, 2, 2);
        if (size < 0)
            throw Exception("error in command");
        server.requireSession();
        const String& type = command.arg(0);
        if (isAudioType(type) && !Config::get().getActiveBoolean("audioCDSupport"))
            throw Exception("no audio CD support");
        if (!(type == "continue"))
            server.session->newTrack(type, false);
    });
    UploadInput input(*server.input);
    server.session->storeTrack(input, size);
    server.sendOK("file stored");
}

void mkdirCommand(Server& server, const Command& command)
{
    requireArgs(command, 3, 3);
    int mode = octalArgument(command, 1);
    int time = decimalArgument(command, 2);
    server.requireSession();
    Server::checkPath(command.arg(0));
    server.session->mkdir(command.arg(0), mode, time);
    server.sendOK("directory created");
}

void removeCommand(Server& server, const Command& command)
{
    requireArgs(command, 1, 1);
    server.requireSession();
    Server::checkPath(command.arg(0));
    server.session->remove(command.arg(0));
    server.sendOK("file removed");
}

void linkFileCommand(Server& server, const Command& command)
{
    requireArgs(command, 2, 2);
    server.requireSession();
    Server::checkPath(command.arg(0));
    Server::checkPath(command.arg(1));
    Path source = serverPath(command.arg(0));
    if (!exists(source))
        throw Exception(emptyString.append("File ").append(command.arg(0)).append(" does not exist on the server"));
    server.session->linkFile(source, command.arg(1));
    server.sendOK("file linked");
}

void linkTrackCommand(Server& server, const Command& command)
{
    requireArgs(command, 2, 2);
    server.requireSession();
    Server::checkPath(command.arg(0));
    Path source = serverPath(command.arg(0));
    if (!exists(source))
        throw Exception(emptyString.append("Track ").append(command.arg(0)).append(" does not exist on the server"));
    server.session->linkTrack(source, command.arg(1));
    server.sendOK("track linked");
}

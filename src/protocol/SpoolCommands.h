#pragma once

#include "lang/String.h"

class Server;
class Store;
struct Command;

// The handlers of the spool command group (sessions, uploads, listings and projects),
// which live in SpoolCommands.cpp, SpoolUploadCommands.cpp and ProjectCommands.cpp;
// the group's table is in SpoolCommands.cpp.

// The process's store. Throws "spoolDir does not exist" while there is none (its
// creation failed at start-up).
Store& spoolStore();
// An argument read as "%o": leading white space, an optional sign, octal digits; the
// rest is ignored. False when no number starts there or it exceeds the range of int.
bool parseOctal(const String& text, int& value);

// Reads and discards the data block that an upload command announces (putFile,
// putFileContinue, putTrack), for a command refused before its handler runs, so
// that the block is never taken for command lines. Other commands: nothing.
// When the block's size cannot be read (missing, negative, not only digits) nothing
// is read and the connection ends after the reply.
void discardAnnouncedData(Server& server, const Command& command);
// Whether the command announces a data block whose size cannot be read.
bool announcesUnknownData(const Command& command);

void putFileCommand(Server& server, const Command& command);
void putFileStartCommand(Server& server, const Command& command);
void putFileContinueCommand(Server& server, const Command& command);
void putFileEndCommand(Server& server, const Command& command);
void putTrackCommand(Server& server, const Command& command);
void mkdirCommand(Server& server, const Command& command);
void removeCommand(Server& server, const Command& command);
void linkFileCommand(Server& server, const Command& command);
void linkTrackCommand(Server& server, const Command& command);

void listCommand(Server& server, const Command& command);
void listProjectsCommand(Server& server, const Command& command);
void saveProjectCommand(Server& server, const Command& command);
void loadProjectCommand(Server& server, const Command& command);

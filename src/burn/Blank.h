#pragma once

#include "lang/String.h"

class Server;
struct MediumInfo;

// Erasing a rewritable disc in the connection's writer.

// The "blank" command: takes a writer through its queue, waits for a medium, blanks
// it and answers "OK cdrecord success". commandLine is the command as the client
// sent it; its words "all", "fast" and "session" choose the mode (else "help",
// which only lists the modes and fails). Throws every failure of the queue, the
// reservation and the blanking; the writer is free again and the queue entry gone
// on every way out.
void blank(Server& server, const char* commandLine);

// The blanking mode a command line asks for: "all", "fast", "session" or "help".
String blankMode(const char* commandLine);

// Blanks the medium in the connection's writer with the tool its kind needs: a
// DVD+RW with the DVD tools, anything else with cdrecord.
void blankMedium(Server& server, const String& mode);

// Blanks with cdrecord: writer state 2, progress estimated from the time as
// "percentDone" hints (cdrecord is silent while it blanks), 100 at the end. Throws
// cdrecord's explanation of a failure, else "unknown cdrecord error"; the mode "help"
// blanks nothing and always fails.
void run_cdrecordBlank(Server& server, const String& mode);

// The seconds a blank in this mode is expected to take, with a fifth added for safety.
int expectedBlankSeconds(const String& mode, const MediumInfo& info);
// Percent done after elapsed seconds of expected; below 100 until cdrecord ends.
double blankProgress(long elapsedSeconds, int expectedSeconds);

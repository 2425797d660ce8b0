#pragma once

#include <span>

#include "lang/String.h"

class Server;
struct Command;

// The dispatch table of the writer protocol. Commands come in groups, each defined in
// a file of its own (ServerCommands*.cpp) as an array of entries and listed once in
// CommandTable.cpp; a new group adds its entries there and touches nothing else.
using CommandHandler = void (*)(Server& server, const Command& command);

struct CommandEntry {
    const char* word;  // matched exactly and case-sensitively
    CommandHandler handler;
};

using CommandGroup = std::span<const CommandEntry>;

// The groups.
CommandGroup basicCommands();    // quit, noop, client, vm, system, user
CommandGroup optionCommands();   // setProtocol, the other set... commands, resetOptions
CommandGroup accountCommands();  // login, newAccount, changePassword
CommandGroup spoolCommands();    // sessions, uploads, list and the projects
CommandGroup burnCommands();     // blank, burnCopy
CommandGroup burnSessionCommands();  // burnSession
CommandGroup historyCommands();  // listJobs, showJob, listManifest, checkDisc

// The handler for a command word, nullptr for an unknown word.
CommandHandler findCommand(const String& word);

// Helpers shared by the groups.
// Throws "error in command" unless the command has between min and max arguments.
void requireArgs(const Command& command, int min, int max);
// An argument read as "%d": leading white space, an optional sign, digits; the rest
// is ignored. False when no number starts there or it exceeds the range of int.
bool parseDecimal(const String& text, int& value);

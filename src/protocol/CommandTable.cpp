/*
 * Collects the entries of the command groups in one hash table at the first lookup and answers
 * later lookups from it. Two helpers check argument counts and read integers for the handlers.
 */
#include "protocol/CommandTable.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <climits>
#include <unordered_map>

#include "lang/Exception.h"
#include "protocol/Server.h"

namespace {

using GroupFunction = CommandGroup (*)();

// Every command group of the protocol.
constexpr GroupFunction groups[] = {
    basicCommands,
    optionCommands,
    accountCommands,
    spoolCommands,
    burnCommands,
    burnSessionCommands,
    historyCommands,
};

std::unordered_map<std::string, CommandHandler> buildTable()
{
    std::unordered_map<std::string, CommandHandler> table;
    for (GroupFunction group : groups) {
        for (const CommandEntry& entry : group()) {
            // emplace keeps the first entry and reports false for a repeated word.
            if (!table.emplace(entry.word, entry.handler).second)
                throw Exception("command %s defined twice", entry.word);
        }
    }
    return table;
}

}  // namespace

CommandHandler findCommand(const String& word)
{
    // If buildTable throws, the table stays uninitialised and the next lookup builds it again.
    static const std::unordered_map<std::string, CommandHandler> table = buildTable();
    auto found = table.find(word.str());
    return found == table.end() ? nullptr : found->second;
}

void requireArgs(const Command& command, int min, int max)
{
    if (command.count() < min || command.count() > max)
        throw Exception("error in command");
}

bool parseDecimal(const String& text, int& value)
{
    const char* start = text.c_str();
    while (std::isspace(static_cast<unsigned char>(*start)))
        ++start;
    const char* digits = start + (*start == '+' || *start == '-' ? 1 : 0);
    // strtol returns 0 for text without digits, so "-" or "abc" is refused here; "12abc" passes
    // and gives 12.
    if (!std::isdigit(static_cast<unsigned char>(*digits)))
        return false;
    // strtol never clears errno, so an old ERANGE would be taken for an overflow.
    errno = 0;
    long number = std::strtol(start, nullptr, 10);
    if (errno == ERANGE || number < INT_MIN || number > INT_MAX)
        return false;
    value = static_cast<int>(number);
    return true;
}

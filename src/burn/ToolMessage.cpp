/*
 * Turns a drive tool's failure into a short text, taken either from the signal number in its run
 * result or from the first output line that reads as an error.
 */
#include "burn/ToolMessage.h"

#include <cstring>

namespace ToolMessage {

String signalText(const char* tool, int result)
{
    if (result < 1000)
        return String();
    // A result of 1011 from cdrecord gives "cdrecord ended by signal 11".
    return emptyString.append(tool).append(" ended by signal ").append(result - 1000);
}

void FirstError::examine(const char* line)
{
    if (!text_.isEmpty())
        return;
    const char* message = nullptr;
    for (const char* prefix : {"wodim: ", "cdrecord: "})
        if (std::strncmp(line, prefix, std::strlen(prefix)) == 0)
            message = line + std::strlen(prefix);
    if (message == nullptr || *message == '\0')
        return;
    // What cdrecord says on every run, or after the error it explains.
    static const char* const notErrors[] = {
        "No write mode specified", "Assuming -", "Future versions", "fifo ", "Warning", "WARNING", "Notice",
        "Operation not permitted", "See -", "Please properly read", "Audio tracks must be",
    };
    for (const char* start : notErrors)
        if (std::strncmp(message, start, std::strlen(start)) == 0)
            return;
    // The prefix stays in the stored text, which is then non-empty and shuts out later lines.
    text_ = String(line);
}

}  // namespace ToolMessage

/*
 * Builds the argument lists that ask the writing tools about themselves, and picks single facts
 * out of their reply lines. The probe functions keep no state. WriterInquiry does: it gathers
 * fields over repeated examine calls, and description joins them in the order the lines came.
 */
#include "config/ToolProbes.h"

#include <cstring>

ArgList CdrecordProbe::version()
{
    return {"-version"};
}

ArgList CdrecordProbe::help()
{
    return {"-help"};
}

ArgList CdrecordProbe::scanbus()
{
    return {"-scanbus"};
}

ArgList CdrecordProbe::writerInquiry(const String& device)
{
    return {emptyString.append("dev=").append(device), "-inq"};
}

String CdrecordProbe::versionText(const char* line)
{
    ArgList words;
    words.addWords(line);
    if (words.size() < 2)
        return String();
    return emptyString.append(words.items()[0]).append(' ').append(words.items()[1]);
}

bool CdrecordProbe::offersGracetime(const char* line)
{
    return std::strstr(line, "gracetime=#") != nullptr;
}

ArgList MkisofsProbe::version()
{
    return {"-version"};
}

bool MkisofsProbe::isVersionLine(const char* line)
{
    return std::strstr(line, ".mkisofsrc") == nullptr;
}

// For "Revision       : '1.07 '" the key is cut back to "Revision" and the value to "1.07". Lines
// with another key or without the separator leave the fields as they are.
void WriterInquiry::examine(const char* line)
{
    // "<key> : '<value padded with blanks>'"
    const char* colon = std::strstr(line, " : '");
    if (colon == nullptr)
        return;
    std::string key(line, static_cast<size_t>(colon - line));
    while (!key.empty() && (key.back() == ' ' || key.back() == '\t'))
        key.pop_back();
    if (key != "Vendor_info" && key != "Identification" && key != "Identifikation" && key != "Revision")
        return;
    const char* value = colon + 4;
    const char* end = std::strchr(value, '\'');
    // Without a closing quote the rest of the line counts as the value.
    std::string text = end != nullptr ? std::string(value, static_cast<size_t>(end - value)) : std::string(value);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.pop_back();
    size_t first = text.find_first_not_of(" \t");
    // A value of blanks alone is dropped, so description never joins an empty field.
    if (first == std::string::npos)
        return;
    fields_.push_back(text.substr(first));
}

String WriterInquiry::description() const
{
    std::string text;
    for (const std::string& field : fields_) {
        if (!text.empty())
            text += ' ';
        text += field;
    }
    return String(std::move(text));
}

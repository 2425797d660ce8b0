/*
 * Sorts a line by its first word, using a fixed table of tags, and passes a line without a known
 * tag through whole.
 */
#include "ServerLine.h"

ServerLine ServerLine::parse(const std::string& line)
{
    struct Tag {
        const char* word;
        Kind kind;
        const char* tool;
    };
    static const Tag tags[] = {
        {"OK", Kind::Ok, ""},           {"ERR", Kind::Err, ""},         {"INFO", Kind::Info, ""},
        {"HINT", Kind::Hint, ""},       {"CDRECORD", Kind::Tool, "cdrecord"}, {"MKISOFS", Kind::Tool, "mkisofs"},
        {"Kestrify", Kind::Tool, "verify"},
    };
    for (const Tag& tag : tags) {
        std::string word = tag.word;
        // The tag must be the whole line or be followed by a blank: "OKAY" stays Other, while a
        // bare "OK" matches with empty text.
        if (line == word || line.compare(0, word.size() + 1, word + " ") == 0) {
            ServerLine result;
            result.kind = tag.kind;
            result.text = line.size() > word.size() ? line.substr(word.size() + 1) : "";
            result.tool = tag.tool;
            return result;
        }
    }
    ServerLine other;
    other.text = line;
    return other;
}

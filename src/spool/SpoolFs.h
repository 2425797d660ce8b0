#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

// Small whole-file helpers of the spool, on top of the system-call layer.
class SpoolFs {
public:
    SpoolFs() = delete;

    // The whole content of a file; nullopt when it cannot be opened. A read error
    // ends the content early.
    static std::optional<std::string> readFile(const char* path);
    // Replaces the file's content at once: the text goes to a temporary file beside it,
    // which is then renamed over the file. False (the file unchanged) on any failure.
    static bool replaceFile(const char* path, const std::string& text);
    // Creates or empties the file. False when it cannot be opened for writing.
    static bool truncateFile(const char* path);
    // The names in a directory ("." and ".." left out); none when it cannot be read.
    static std::vector<std::string> entriesOf(const std::string& directory);
    // Deletes a file, a link or a whole tree; links are removed, never followed. An
    // entry that cannot be deleted does not keep the others. beforeEach, when given,
    // runs before every entry is looked at.
    static void removeTree(const std::string& path, const std::function<void()>& beforeEach = {});
};

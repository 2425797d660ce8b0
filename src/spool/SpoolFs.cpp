/*
 * Reads, replaces, empties, lists and deletes files through the Sys wrappers, reporting failures
 * by the return value or passing over them. The functions share no state. removeTree recurses over
 * the list that entriesOf returns.
 */
#include "spool/SpoolFs.h"

#include <fcntl.h>

#include "io/Dir.h"
#include "io/Fd.h"
#include "io/Sys.h"

std::optional<std::string> SpoolFs::readFile(const char* path)
{
    Fd fd = Sys::tryOpen(path, O_RDONLY);
    if (!fd)
        return std::nullopt;
    std::string content;
    char buffer[4096];
    for (;;) {
        ssize_t n = Sys::tryRead(fd.get(), buffer, sizeof buffer);
        if (n <= 0)
            break;
        // The explicit length keeps zero bytes in the content.
        content.append(buffer, static_cast<size_t>(n));
    }
    return content;
}

bool SpoolFs::replaceFile(const char* path, const std::string& text)
{
    std::string temporary = std::string(path) + ".new";
    // O_TRUNC clears what an interrupted earlier replacement may have left under the temporary
    // name.
    Fd fd = Sys::tryOpen(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (!fd)
        return false;
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = Sys::tryWrite(fd.get(), text.data() + done, text.size() - done);
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    bool closed = fd.close() == 0;
    // The rename is tried only after a full write and a successful close, so a short text never
    // takes the place of the file.
    if (done != text.size() || !closed || !Sys::tryRename(temporary.c_str(), path)) {
        Sys::tryUnlink(temporary.c_str());
        return false;
    }
    return true;
}

bool SpoolFs::truncateFile(const char* path)
{
    Fd fd = Sys::tryOpen(path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    return fd.valid();
}

std::vector<std::string> SpoolFs::entriesOf(const std::string& directory)
{
    std::vector<std::string> entries;
    if (std::optional<Dir> dir = Dir::tryOpen(directory.c_str()))
        while (const struct dirent* entry = dir->next())
            entries.push_back(entry->d_name);
    return entries;
}

void SpoolFs::removeTree(const std::string& path, const std::function<void()>& beforeEach)
{
    if (beforeEach)
        beforeEach();
    struct stat st;
    if (!Sys::tryLstat(path.c_str(), st))
        return;
    if (!S_ISDIR(st.st_mode)) {
        Sys::tryUnlink(path.c_str());
        return;
    }
    // entriesOf has finished reading the directory before the first deletion, so deleting cannot
    // disturb the listing.
    for (const std::string& entry : entriesOf(path))
        removeTree(path + "/" + entry, beforeEach);
    // Comes last because rmdir takes only an empty directory; it stays when a child could not be
    // deleted.
    Sys::tryRmdir(path.c_str());
}

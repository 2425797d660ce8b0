/*
 * Walks the source folders and the disc's tree side by side and reports where they disagree. At
 * each level the two listings are joined by key(), so that names meet even where the disc holds
 * upper case only. Each pair is judged by kind first; matching kinds go on to link targets, to the
 * level below or to file bytes. File contents are read from the medium at the addresses of the
 * extents, not through a mounted file system. A mismatch is handed to the Report, and the walk
 * itself goes on with the next entry.
 */
#include "TreeCompare.h"

#include "Fatal.h"
#include "Medium.h"
#include "Report.h"
#include "UniqueFd.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

namespace {

// Upper limit of one read and the size of both buffers in compareFile. An extent of 2.5 MiB is
// compared in rounds of 1, 1 and 0.5 MiB.
constexpr size_t chunkSize = 1024 * 1024;

const char* kindName(DiscNode::Kind kind)
{
    switch (kind) {
    case DiscNode::Kind::File:
        return "file";
    case DiscNode::Kind::Directory:
        return "directory";
    case DiscNode::Kind::Link:
        return "symbolic link";
    case DiscNode::Kind::Other:
        break;
    }
    return "special file";
}

struct DirClose {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

// The names in a folder, without "." and ".."; a failure leaves errno in *error.
std::vector<std::string> listFolder(const std::string& path, int* error)
{
    std::vector<std::string> names;
    std::unique_ptr<DIR, DirClose> dir(::opendir(path.c_str()));
    *error = 0;
    if (!dir) {
        *error = errno;
        return names;
    }
    while (dirent* entry = ::readdir(dir.get())) {
        std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(std::move(name));
    }
    return names;
}

// Reads as much as it can; fewer bytes only at the end of the file or on error.
size_t readFully(int fd, char* buffer, size_t len, int* error)
{
    *error = 0;
    size_t done = 0;
    // A read may return fewer bytes than asked or be interrupted by a signal. Neither ends the
    // loop, so a short result tells the caller that the file ended or failed.
    while (done < len) {
        ssize_t n = ::read(fd, buffer + done, len - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            *error = errno;
            break;
        }
        if (n == 0)
            break;
        done += static_cast<size_t>(n);
    }
    return done;
}

}  // namespace

TreeCompare::TreeCompare(const Medium& disc, const DiscTree& tree, uint32_t sessionStart,
                         Report& report)
    : disc_(disc), tree_(tree), sessionStart_(sessionStart), report_(report)
{
}

void TreeCompare::run(const std::vector<std::string>& sourceRoots)
{
    // The empty shown path makes reported names begin at the disc's root, as in "/photos/a.jpg".
    compareDirectory("", sourceRoots, tree_.root());
}

// The name under which source and disc entries are matched, so it has to be applied to both sides.
// On a plain ISO tree "Read.txt" becomes "READ.TXT"; only ASCII letters are folded, whatever the
// locale.
std::string TreeCompare::key(const std::string& name) const
{
    // Plain ISO names are upper case whatever the source's names were.
    if (tree_.style() != NameStyle::Iso)
        return name;
    std::string upper = name;
    for (char& c : upper)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return upper;
}

bool TreeCompare::carriedOver(const DiscNode& node) const
{
    // The leading :: picks the free function; without it the lookup would stop at this member,
    // which takes one argument.
    return ::carriedOver(node, sessionStart_);
}

// Decides what the source entry should be on the disc. For a followed link *st describes the
// target, so the size and inode used later are the target's and not the link's.
TreeCompare::Kind TreeCompare::sourceKind(const std::string& path, bool discHasLink,
                                          struct stat* st) const
{
    if (::lstat(path.c_str(), st) != 0)
        return Kind::Absent;
    if (S_ISLNK(st->st_mode)) {
        // Rock Ridge keeps a link as a link; otherwise mkisofs follows it.
        if (discHasLink)
            return Kind::Link;
        if (::stat(path.c_str(), st) != 0)
            return Kind::Absent;  // a dangling link cannot be on the disc
    }
    if (S_ISREG(st->st_mode))
        return Kind::File;
    if (S_ISDIR(st->st_mode))
        return Kind::Directory;
    return Kind::Other;
}

// Judges each key of the two listings once. A key from the source goes to compareEntry, with a
// null node if the disc lacks it; one found on the disc alone is reported unless it is a special
// file or carriedOver() accepts it.
void TreeCompare::compareDirectory(const std::string& shown,
                                   const std::vector<std::string>& folders, const DiscNode& disc)
{
    std::map<std::string, SourceEntry> sources;
    for (const std::string& folder : folders) {
        int error = 0;
        std::vector<std::string> names = listFolder(folder, &error);
        if (error != 0) {
            report_.difference("cannot read %s: %s", folder.c_str(), std::strerror(error));
            continue;
        }
        for (const std::string& name : names) {
            // Folders are taken in the order given, so the first one holding a name supplies the
            // shown name and paths.front(). With roots A and B both holding "x", paths is A/x,
            // B/x.
            SourceEntry& entry = sources[key(name)];
            if (entry.paths.empty())
                entry.name = name;
            entry.paths.push_back(folder + "/" + name);
        }
    }
    std::map<std::string, const DiscNode*> discs;
    // emplace keeps the first node when two children share a key.
    for (const DiscNode& child : disc.children)
        discs.emplace(key(child.name), &child);

    // operator[] starts a new pair with two null pointers, so the half that a side never fills
    // stays null. The pointers lead into sources and disc.children, which must not change while
    // this map is in use.
    std::map<std::string, std::pair<const SourceEntry*, const DiscNode*>> all;
    for (const auto& [k, entry] : sources)
        all[k].first = &entry;
    for (const auto& [k, node] : discs)
        all[k].second = node;
    for (const auto& [k, pair] : all) {
        const auto& [source, node] = pair;
        if (source != nullptr) {
            compareEntry(shown + "/" + source->name, *source, node);
        } else if (!carriedOver(*node) && node->kind != DiscNode::Kind::Other) {
            report_.difference("%s/%s is on the disc but not in the source", shown.c_str(),
                               node->name.c_str());
        }
    }
}

void TreeCompare::compareEntry(const std::string& shown, const SourceEntry& source,
                               const DiscNode* disc)
{
    bool discHasLink = disc != nullptr && disc->kind == DiscNode::Kind::Link;
    struct stat st {};
    // Where several folders hold the name, the first path alone decides the kind and, for a file
    // or link, what is compared. The other paths matter only for directories.
    const std::string& path = source.paths.front();
    Kind kind = sourceKind(path, discHasLink, &st);
    if (kind == Kind::Absent || kind == Kind::Other) {
        // Sockets, pipes and devices are not written; neither are dangling links.
        if (disc != nullptr && disc->kind != DiscNode::Kind::Other && !carriedOver(*disc))
            report_.difference("%s is on the disc but not in the source", shown.c_str());
        return;
    }
    if (disc == nullptr) {
        report_.difference("%s is missing on the disc", shown.c_str());
        return;
    }
    // sourceKind answers Link only when the disc has a link here. A source link to a file is
    // therefore expected as a file when the disc holds something else.
    DiscNode::Kind expected = kind == Kind::File        ? DiscNode::Kind::File
                              : kind == Kind::Directory ? DiscNode::Kind::Directory
                                                        : DiscNode::Kind::Link;
    if (disc->kind != expected) {
        report_.difference("%s is a %s on the disc but a %s in the source", shown.c_str(),
                           kindName(disc->kind), kindName(expected));
        return;
    }
    switch (kind) {
    case Kind::File:
        compareFile(shown, path, static_cast<uint64_t>(st.st_size), *disc);
        break;
    case Kind::Link: {
        // readlink adds no terminating zero, so the string below is built from the returned
        // length.
        std::vector<char> target(PATH_MAX + 1);
        ssize_t n = ::readlink(path.c_str(), target.data(), target.size() - 1);
        if (n < 0) {
            report_.difference("cannot read %s: %s", path.c_str(), std::strerror(errno));
            break;
        }
        std::string sourceTarget(target.data(), static_cast<size_t>(n));
        if (sourceTarget != disc->target)
            report_.difference("%s links to %s on the disc but to %s in the source",
                               shown.c_str(), disc->target.c_str(), sourceTarget.c_str());
        break;
    }
    case Kind::Directory: {
        // Device and inode identify a folder whatever path led to it. The id stays in the set only
        // while the folder's contents are compared: a link inside it that leads back stops here,
        // while a second link elsewhere to the same folder is still compared in full.
        std::pair<dev_t, ino_t> id{st.st_dev, st.st_ino};
        if (!openFolders_.insert(id).second)
            break;  // a link back to a folder being compared
        std::vector<std::string> folders;
        // The merge goes on below this level. Each path that is a folder, or a link to one, is
        // listed with the others; a plain file of the same name in a later folder is left out.
        for (const std::string& p : source.paths) {
            struct stat other {};
            if (::stat(p.c_str(), &other) == 0 && S_ISDIR(other.st_mode))
                folders.push_back(p);
        }
        compareDirectory(shown, folders, *disc);
        openFolders_.erase(id);
        break;
    }
    case Kind::Other:
    case Kind::Absent:
        break;
    }
}

void TreeCompare::compareFile(const std::string& shown, const std::string& path, uint64_t size,
                              const DiscNode& disc)
{
    // A different length settles the matter without reading any contents.
    if (disc.size != size) {
        report_.difference("%s has %llu bytes on the disc but %llu in the source", shown.c_str(),
                           static_cast<unsigned long long>(disc.size),
                           static_cast<unsigned long long>(size));
        return;
    }
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) {
        report_.difference("cannot read %s: %s", path.c_str(), std::strerror(errno));
        return;
    }
    std::vector<char> expected(chunkSize);
    std::vector<char> actual(chunkSize);
    uint64_t position = 0;  // in the file
    // The source is read in one sequence across the extents, so position keeps counting while done
    // starts again with each extent.
    for (const DiscNode::Extent& extent : disc.extents) {
        uint64_t done = 0;
        while (done < extent.bytes) {
            size_t len = static_cast<size_t>(std::min<uint64_t>(chunkSize, extent.bytes - done));
            int error = 0;
            size_t got = readFully(fd.get(), expected.data(), len, &error);
            // A short read without an error means that the file ended before the extents did.
            if (got != len) {
                if (error != 0)
                    report_.difference("cannot read %s: %s", path.c_str(), std::strerror(error));
                else
                    report_.difference("%s changed while it was compared", path.c_str());
                return;
            }
            // Widened to 64 bits before multiplying, as byte addresses exceed 32 bits beyond 4
            // GiB. With lsn 1000 and 1 MiB done, the offset is 2048000 + 1048576 = 3096576, which
            // is block 1512.
            uint64_t offset = uint64_t(extent.lsn) * Medium::blockSize + done;
            got = disc_.read(offset, actual.data(), len, &error);
            if (got != len) {
                report_.difference("cannot read %s on the disc at block %llu: %s", shown.c_str(),
                                   static_cast<unsigned long long>((offset + got) / Medium::blockSize),
                                   error ? std::strerror(error) : "end of the medium");
                return;
            }
            if (std::memcmp(expected.data(), actual.data(), len) != 0) {
                // memcmp found a difference within len bytes, so this search ends inside the
                // buffers. The reported position counts from 0: at = 10 in the second chunk of the
                // first extent gives byte 1048586.
                size_t at = 0;
                while (expected[at] == actual[at])
                    ++at;
                report_.difference("%s differs from the source at byte %llu", shown.c_str(),
                                   static_cast<unsigned long long>(position + at));
                return;
            }
            // Reached only when the chunk matched, so the Report counts no bytes of a differing
            // chunk.
            done += len;
            position += len;
            report_.checked(len);
        }
    }
}

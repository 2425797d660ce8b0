/*
 * Walks several root folders in step as if they were one tree and adds a manifest entry for each
 * regular file it reaches. build() collects the roots, the walk recurses through the merged
 * folders, and each file takes its digest from the recorded uploads or, failing that, from reading
 * the file. The two counters are references to the builder's own, so they keep adding up over
 * repeated builds.
 */
#include "history/ManifestBuilder.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <set>

#include "io/Sha256.h"
#include "history/UploadDigests.h"
#include "io/Dir.h"
#include "io/Sys.h"
#include "lang/Exception.h"

namespace {

struct Walk {
    const UploadDigests& digests;
    Manifest& manifest;
    int& fromUpload;
    int& read;
    std::set<std::pair<dev_t, ino_t>> open;  // folders being walked: a link back must not loop

    [[noreturn]] static void unreadable(const std::string& path)
    {
        // errno must still be the failed call's, so nothing that could change it may come between
        // that call and this one.
        throw Exception("manifest: cannot read %s: %s", path.c_str(), std::strerror(errno));
    }

    void file(const std::string& path, const std::string& shown, const struct stat& st)
    {
        std::optional<std::string> sha = digests.lookup(st);
        long long size = st.st_size;
        if (sha) {
            ++fromUpload;
        } else {
            sha = Sha256::ofFile(path.c_str(), &size);
            if (sha->empty())
                unreadable(path);
            ++read;
        }
        manifest.entries.push_back({shown, size, *sha});
    }

    // folders: the same place in each root, first root first.
    void folder(const std::vector<std::string>& folders, const std::string& shown)
    {
        // Groups the paths by name in the order of the roots, so the front path of a name comes
        // from the first root that has it.
        std::map<std::string, std::vector<std::string>> names;
        for (const std::string& dir : folders) {
            std::optional<Dir> listing = Dir::tryOpen(dir.c_str());
            if (!listing)
                unreadable(dir);
            while (const struct dirent* entry = listing->next())
                names[entry->d_name].push_back(dir + "/" + entry->d_name);
        }
        for (const auto& [name, paths] : names) {
            std::string child = shown.empty() ? name : shown + "/" + name;
            struct stat st;
            if (!Sys::tryStat(paths.front().c_str(), st))
                continue;  // a dangling link
            if (S_ISREG(st.st_mode)) {
                file(paths.front(), child, st);
            } else if (S_ISDIR(st.st_mode)) {
                std::pair<dev_t, ino_t> id{st.st_dev, st.st_ino};
                // Only folders on the way down to here are in the set. One that links back to its
                // own parent is skipped, while a folder reached through two sibling links is
                // listed under both, because its id is erased after the descent.
                if (!open.insert(id).second)
                    continue;
                std::vector<std::string> sub;
                // Later roots add to a folder, but a non-folder of the same name is dropped. With
                // A/x/1, B/x/1 and B/x/2, the result is x/1 from A and x/2 from B.
                for (const std::string& p : paths) {
                    struct stat other;
                    if (Sys::tryStat(p.c_str(), other) && S_ISDIR(other.st_mode))
                        sub.push_back(p);
                }
                folder(sub, child);
                open.erase(id);
            }
        }
    }
};

}  // namespace

Manifest ManifestBuilder::build(const std::vector<std::string>& roots)
{
    Manifest manifest;
    Walk walk{digests_, manifest, fromUpload_, read_, {}};
    std::vector<std::string> folders;
    for (const std::string& root : roots) {
        struct stat st;
        if (Sys::tryStat(root.c_str(), st) && S_ISDIR(st.st_mode)) {
            folders.push_back(root);
            // The roots count as being walked too, so a link inside that leads back to one is not
            // followed.
            walk.open.insert({st.st_dev, st.st_ino});
        }
    }
    walk.folder(folders, "");
    // The walk's order is not path order: it visits folder "a" before file "a-b", but "a-b" sorts
    // before "a/x".
    manifest.sort();
    return manifest;
}

/*
 * Walks a folder tree and turns it into the flat list of items to upload. build() checks the top
 * folder and starts Walk, whose folder() calls itself for each subfolder and appends to the one
 * shared plan. An entry that cannot be used becomes a warning and the walk goes on, but a folder
 * that cannot be opened ends it with a ClientError. The top folder itself does not become an item.
 */
#include "FolderPlan.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <utility>

#include "ExitCode.h"

namespace {

struct Walk {
    bool followLinks;
    FolderPlan& plan;
    // Device and inode of each folder on the path from the top to the current one; this pair
    // identifies a folder whatever path or link led to it.
    std::vector<std::pair<dev_t, ino_t>> ancestors;

    std::vector<std::string> entries(const std::string& path)
    {
        DIR* dir = ::opendir(path.c_str());
        if (dir == nullptr)
            throw ClientError(exitLocal, "cannot read the folder " + path + ": " + std::strerror(errno));
        std::vector<std::string> names;
        while (dirent* entry = ::readdir(dir)) {
            std::string name = entry->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        ::closedir(dir);
        // readdir() gives names in no fixed order; sorting makes the plan the same on every run.
        std::sort(names.begin(), names.end());
        return names;
    }

    void folder(const std::string& local, const std::string& remote)
    {
        struct Sub {
            std::string local, remote;
            struct stat st;
        };
        // Subfolders wait here until the files are listed. With x.txt and sub/y.txt the items are
        // x.txt, sub/y.txt, sub.
        std::vector<Sub> subfolders;
        for (const std::string& name : entries(local)) {
            std::string path = local + "/" + name;
            std::string inside = remote.empty() ? name : remote + "/" + name;
            struct stat st {};
            // lstat() looks at the link itself; stat() would hide that the entry is one.
            if (::lstat(path.c_str(), &st) != 0) {
                plan.warnings.push_back("left out " + path + ": " + std::strerror(errno));
                continue;
            }
            if (S_ISLNK(st.st_mode)) {
                if (!followLinks) {
                    plan.warnings.push_back("left out the symbolic link " + path);
                    continue;
                }
                // Overwrites st with the target's data, so the tests below treat the link as the
                // file or folder it points to.
                if (::stat(path.c_str(), &st) != 0) {
                    plan.warnings.push_back("left out the broken symbolic link " + path);
                    continue;
                }
            }
            if (S_ISDIR(st.st_mode)) {
                subfolders.push_back({path, inside, st});
            } else if (S_ISREG(st.st_mode)) {
                UploadItem item;
                item.kind = UploadItem::Kind::File;
                item.local = path;
                item.remote = inside;
                item.size = st.st_size;
                item.mode = st.st_mode & 07777;
                item.mtime = st.st_mtime;
                plan.items.push_back(item);
                plan.totalBytes += st.st_size;
                ++plan.files;
            } else {
                plan.warnings.push_back("left out " + path + ": not a file or folder");
            }
        }
        for (const Sub& sub : subfolders) {
            auto id = std::make_pair(sub.st.st_dev, sub.st.st_ino);
            // A link back to a folder on the current path would recurse without end. Since the
            // entry is popped after the visit, a folder reached by two separate links is still
            // listed under both names.
            if (std::find(ancestors.begin(), ancestors.end(), id) != ancestors.end()) {
                plan.warnings.push_back("left out " + sub.local + ": it contains itself");
                continue;
            }
            ancestors.push_back(id);
            folder(sub.local, sub.remote);
            ancestors.pop_back();
            UploadItem item;
            item.kind = UploadItem::Kind::Directory;
            item.local = sub.local;
            item.remote = sub.remote;
            item.mode = sub.st.st_mode & 07777;
            item.mtime = sub.st.st_mtime;
            plan.items.push_back(item);
        }
    }
};

}  // namespace

FolderPlan FolderPlan::build(const std::string& folder, bool followLinks)
{
    FolderPlan plan;
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0)
        throw ClientError(exitLocal, "cannot read the folder " + folder + ": " + std::strerror(errno));
    if (!S_ISDIR(st.st_mode))
        throw ClientError(exitLocal, folder + " is not a folder");
    // The top folder is the first ancestor, so a link to it from further down is caught too.
    Walk walk{followLinks, plan, {{st.st_dev, st.st_ino}}};
    std::string top = folder;
    // "photos//" becomes "photos", which avoids doubled slashes in the paths; a lone "/" is kept.
    while (top.size() > 1 && top.back() == '/')
        top.pop_back();
    walk.folder(top, "");
    return plan;
}

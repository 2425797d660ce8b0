// What a folder burn uploads, in the order it is sent: in each folder first its
// files, then each subfolder's contents followed by the subfolder itself, so that
// the time set on a folder is not changed by files arriving in it afterwards.
#pragma once

#include <string>
#include <vector>

struct UploadItem {
    enum class Kind { Directory, File };
    Kind kind = Kind::File;
    std::string local;    // path on this machine
    std::string remote;   // path inside the disc, "/"-separated, no leading "/"
    long long size = 0;
    unsigned mode = 0644; // permission bits
    long long mtime = 0;
};

struct FolderPlan {
    std::vector<UploadItem> items;
    std::vector<std::string> warnings;  // what was left out, and why
    long long totalBytes = 0;
    int files = 0;

    // followLinks: a symbolic link stands for what it points to (a broken one and a
    // folder that contains itself are left out); otherwise links are left out.
    // Throws ClientError(exitLocal) when folder cannot be read.
    static FolderPlan build(const std::string& folder, bool followLinks);
};

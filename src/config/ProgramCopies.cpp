#include "config/ProgramCopies.h"

#include "config/Config.h"
#include "config/ProgramChecks.h"
#include "io/Fd.h"
#include "io/Sys.h"
#include "lang/Exception.h"
#include "lang/Log.h"
#include "lang/Path.h"

#include <fcntl.h>

namespace {
// The canonical form of an existing path; empty when it cannot be found.
std::string canonical(const String& path) {
    return Sys::realPath(path.c_str()).value_or(std::string());
}

// Whether removing destination would take the source with it: the source is the
// file at the destination, or lies in the tree below it.
bool holdsSource(const String& destination, const struct stat& source, const String& sourcePath) {
    struct stat st;
    if (!Sys::tryLstat(destination.c_str(), st)) {
        return false;
    }
    if (S_ISLNK(st.st_mode)) {
        return false;  // only the link goes
    }
    if (st.st_dev == source.st_dev && st.st_ino == source.st_ino) {
        return true;
    }
    if (!S_ISDIR(st.st_mode)) {
        return false;
    }
    std::string tree = canonical(destination);
    std::string file = canonical(sourcePath);
    return !tree.empty() && file.compare(0, tree.size() + 1, tree + "/") == 0;
}

// cp -p: the bytes, then the times; the mode follows from the caller.
void copyFile(const String& source, const String& destination) {
    Fd in = Sys::open(source.c_str(), O_RDONLY);
    struct stat st;
    if (!Sys::tryFstat(in.get(), st)) {
        throw Exception("fstat %s failed", source.c_str());
    }
    // Never through a link planted at the destination, and never into an old file.
    Fd out = Sys::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0700);
    char buffer[65536];
    while (ssize_t n = Sys::read(in.get(), buffer, sizeof buffer)) {
        Sys::writeAll(out.get(), buffer, static_cast<size_t>(n));
    }
    if (out.close() != 0) {
        throw Exception("close %s failed", destination.c_str());
    }
    Sys::setTimes(destination.c_str(), st.st_atime, st.st_mtime);
}
}  // namespace

String ProgramCopies::binDir(const Config& config) {
    return Path(String(Path(config.homeDir)).append("/bin"));
}

String ProgramCopies::destination(const Config& config, const String& name) {
    return Path(String(binDir(config)).append('/').append(name));
}

void ProgramCopies::prepareCopy(const Config& config, const String& key) {
    try {
        String source = ProgramChecks::resolve(Path(config.getActiveValue(key)));
        struct stat st;
        if (!Sys::tryStat(source.c_str(), st) || S_ISDIR(st.st_mode)) {
            return;
        }
        String name = source.substring(source.lastIndexOf('/') + 1);
        if (name.isEmpty()) {
            return;
        }
        String target = destination(config, name);
        if (holdsSource(target, st, source)) {
            Log::get().log(4, emptyString.append("keeping ").append(target).append(": it is the program itself"));
            return;
        }
        String bin = binDir(config);
        Path(target).removeRecursively();
        Path(bin).mkdirs();
        Log::get().log(4, emptyString.append("cp -p ").append(source).append(' ').append(target));
        try {
            copyFile(source, target);
            // The owner change clears the set-user-id bit, so the mode comes after it.
            Sys::chown(target.c_str(), 0, config.gid);
            Sys::chmod(target.c_str(), 04710);
        } catch (const Exception& failure) {
            // A partial copy must not pass for the program.
            Sys::tryUnlink(target.c_str());
            Log::get().log(4, failure.message());
        }
        Sys::tryChmod(bin.c_str(), 0755);
        Log::get().log(2, emptyString.append("prepared ").append(key).append(" = ").append(target));
    } catch (const Exception& failure) {
        Log::get().log(4, failure.message());
    }
}

void ProgramCopies::prepareAll() {
    const Config& config = Config::get();
    for (const char* key : {"cdrdaoPath", "cdrecordPath", "mkisofsPath"}) {
        prepareCopy(config, key);
    }
}

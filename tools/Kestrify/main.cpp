// Kestrify [maxSpeed=N] [defaultFiles=DIR] SOURCE DEVICE
//
// Checks a written disc against its source. SOURCE is the folder that was
// written (compared file by file with the disc's ISO 9660 file system), an
// image file (compared byte by byte) or the drive holding the master of a
// copy (compared over the length of its ISO volume). Lines that begin with a
// number tell how many MB were checked, each difference is an "error: " line;
// the exit code is 0 for a good disc, 1 for differences, 2 when the check
// could not be made (its reason is then the last line).
//
// Called as Kestrify-dummy it works on the virtual drive: device names are
// turned into the files that hold the media.
#include "Arguments.h"
#include "ByteCompare.h"
#include "DiscTree.h"
#include "Fatal.h"
#include "Medium.h"
#include "ManifestCompare.h"
#include "MediumPath.h"
#include "Report.h"
#include "Sessions.h"
#include "TreeCompare.h"

#include <cdio/logging.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

namespace {

enum class SourceKind { Folder, Image, Drive };

void libraryLog(cdio_log_level_t level, const char message[])
{
    // Warnings about odd but readable volumes would only confuse the client;
    // real failures surface as our own messages.
    if (level >= CDIO_LOG_ERROR) {
        std::fflush(stdout);
        std::fprintf(stderr, "libcdio: %s\n", message);
    }
}

std::string mediumOf(const std::string& device)
{
    int exitCode = 0;
    std::optional<std::string> path = virtualMediumPath(device, &exitCode);
    if (!path) {
        if (exitCode == 127)
            throw Fatal(format("cannot find the medium in %s: vdrive is not in PATH",
                               device.c_str()));
        throw Fatal(format("cannot find the medium in %s: vdrive medium-path ended with %d",
                           device.c_str(), exitCode));
    }
    return *path;
}

// The check of an old disc against the manifest its burn recorded.
int verifyManifest(const Arguments& args, bool simulated, Report& report)
{
    Medium disc = Medium::open(simulated ? mediumOf(args.device) : args.device);
    disc.limitSpeed(args.maxSpeed);
    uint32_t start = Sessions::lastStart(disc);
    printIdentity(disc, start, stdout);
    if (args.identify)
        return 0;
    ManifestFiles manifest = readManifest(args.manifest);
    DiscTree tree = DiscTree::read(disc, start);
    ManifestCompare(disc, tree, start, report).run(manifest);
    report.finish();
    return report.differences() > 0 ? 1 : 0;
}

int verify(const Arguments& args, bool simulated, Report& report)
{
    if (!args.manifest.empty() || args.identify)
        return verifyManifest(args, simulated, report);
    std::string sourcePath = args.source;
    SourceKind kind;
    struct stat st {};
    bool exists = ::stat(sourcePath.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) {
        kind = SourceKind::Folder;
    } else if (exists && S_ISREG(st.st_mode)) {
        kind = SourceKind::Image;
    } else if (simulated) {
        // A virtual reader: its medium file is the master of the copy.
        sourcePath = mediumOf(sourcePath);
        kind = SourceKind::Drive;
    } else if (exists) {
        kind = SourceKind::Drive;
    } else {
        throw Fatal(format("cannot examine %s: %s", sourcePath.c_str(), std::strerror(errno)));
    }

    Medium disc = Medium::open(simulated ? mediumOf(args.device) : args.device);
    disc.limitSpeed(args.maxSpeed);
    uint32_t start = Sessions::lastStart(disc);

    switch (kind) {
    case SourceKind::Folder: {
        DiscTree tree = DiscTree::read(disc, start);
        std::vector<std::string> roots{sourcePath};
        struct stat defaults {};
        if (!args.defaultFiles.empty() && ::stat(args.defaultFiles.c_str(), &defaults) == 0 &&
            S_ISDIR(defaults.st_mode))
            roots.push_back(args.defaultFiles);
        TreeCompare(disc, tree, start, report).run(roots);
        break;
    }
    case SourceKind::Image: {
        Medium image = Medium::open(sourcePath);
        ByteCompare(report).run(image, disc, start, image.size(), "the image");
        break;
    }
    case SourceKind::Drive: {
        Medium original = Medium::open(sourcePath);
        original.limitSpeed(args.maxSpeed);
        // A copy holds what the master's first volume descriptor announces.
        std::optional<iso9660_pvd_t> pvd = Sessions::primaryDescriptor(original, 0);
        if (!pvd)
            throw Fatal(format("no ISO 9660 volume on %s", sourcePath.c_str()));
        uint64_t length = uint64_t(uint32_t(iso9660_get_pvd_space_size(&*pvd))) *
                          uint32_t(iso9660_get_pvd_block_size(&*pvd));
        ByteCompare(report).run(original, disc, start, length, "the original");
        break;
    }
    }
    report.finish();
    return report.differences() > 0 ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string program = argc > 0 ? argv[0] : "Kestrify";
    program = program.substr(program.rfind('/') + 1);
    bool simulated = program.size() > 6 && program.compare(program.size() - 6, 6, "-dummy") == 0;
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    cdio_log_set_handler(libraryLog);
    Report report(stdout);
    try {
        return verify(parseArguments(std::vector<std::string>(argv + 1, argv + argc)), simulated,
                      report);
    } catch (const UsageError& e) {
        std::fflush(stdout);
        std::fprintf(stderr, "usage: %s [maxSpeed=N] [defaultFiles=DIR] SOURCE DEVICE\n"
                     "       %s [maxSpeed=N] manifest=FILE DEVICE | identify=on DEVICE\n%s: %s\n",
                     program.c_str(), program.c_str(), program.c_str(), e.what());
    } catch (const Report::GiveUp&) {
        report.finish();
        return 1;
    } catch (const std::exception& e) {
        std::fflush(stdout);
        std::fprintf(stderr, "%s: %s\n", program.c_str(), e.what());
    }
    return 2;
}

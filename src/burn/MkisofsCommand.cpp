/*
 * Turns a MkisofsImage into mkisofs arguments and reads the tool's progress lines back into
 * values. The measuring and the writing run share one builder, so the size measured belongs to the
 * same set of image options that is later written. Nothing is kept between calls; the only outside
 * input is a stat of the boot image and of the default files directory.
 */
#include "burn/MkisofsCommand.h"

#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "BuildInfo.h"
#include "io/Sys.h"

namespace {

// Floppy images are booted with floppy emulation, mkisofs's default.
bool isFloppySize(long long bytes)
{
    // Only exact sizes match (1200, 1440 and 2880 KB); an image one byte larger is booted without
    // emulation.
    return bytes == 1228800 || bytes == 1474560 || bytes == 2949120;
}

long long fileSize(const std::string& path)
{
    struct stat st {};
    if (!Sys::tryStat(path.c_str(), st))
        return 0;
    return static_cast<long long>(st.st_size);
}

std::string withoutTrailingSlashes(const std::string& path)
{
    std::string result = path;
    while (result.size() > 1 && result.back() == '/')
        result.pop_back();
    return result;
}

ArgList buildImageArgs(const MkisofsImage& image, bool withOutput)
{
    ArgList args;
    // Before the configured words, so that an administrator's own choice wins.
    if (!image.inputCharset.isEmpty()) {
        args.add("-input-charset");
        args.add(image.inputCharset);
    }
    args.addWords(image.mkisofsArgs);
    if (image.bootImage) {
        args.add("-eltorito-boot");
        args.add(*image.bootImage);
        const std::string& boot = image.bootImage->str();
        // mkisofs resolves the boot image against the session's directory, but the stat happens in
        // this process, so the directory has to be put in front here. An image that cannot be
        // examined has size 0 and so gets "-no-emul-boot".
        std::string path = image.directory.isEmpty() ? boot : image.directory.str() + "/" + boot;
        String emulation = MkisofsCommand::bootEmulation(fileSize(path));
        if (!emulation.isEmpty())
            args.add(emulation);
    }
    if (image.hfs)
        args.add("-hfs");
    if (image.joliet)
        args.add("-joliet");
    if (image.joliet && image.jolietLong)
        args.add("-joliet-long");
    args.add("-follow-links");
    args.add("-full-iso9660-filenames");
    if (image.rockRidge)
        args.add("-rational-rock");
    args.add("-verbose");
    args.add("-gui");
    if (withOutput && !image.outputFile.isEmpty()) {
        args.add("-o");
        args.add(image.outputFile);
    }
    if (image.volumeID) {
        args.add("-volid");
        args.add(*image.volumeID);
    }
    args.add("-p");
    args.add(image.preparer);
    // Both -1 (not asked) and 0 (blank disc) fail this test and give a plain first session. With 0
    // and 11702 the argument is "-C 0,11702".
    if (image.cd && image.nextWritable > 0) {
        args.add("-C");
        args.add(emptyString.append(image.lastSessionStart).append(',').append(image.nextWritable));
        if (!image.blankTOC && !image.hideContents) {
            args.add("-M");
            args.add(image.writerDevice);
        }
    }
    if (!image.defaultFilesDir.isEmpty()) {
        std::string dir = withoutTrailingSlashes(image.defaultFilesDir.str());
        struct stat st {};
        // A path that does not exist is left out, because mkisofs would stop on it.
        if (Sys::tryStat(dir.c_str(), st))
            args.add(String(dir));
    }
    args.add(".");
    return args;
}

}  // namespace

ArgList MkisofsCommand::imageArgs(const MkisofsImage& image)
{
    return buildImageArgs(image, true);
}

ArgList MkisofsCommand::sizeArgs(const MkisofsImage& image)
{
    ArgList args{"-print-size"};
    args.addAll(buildImageArgs(image, false));
    return args;
}

String MkisofsCommand::bootEmulation(long long bytes)
{
    // Has to come first: the floppy sizes also lie below the next limit.
    if (isFloppySize(bytes))
        return String();
    // The limit is one byte under 10 MiB, so an image of exactly 10485760 bytes is booted as a
    // hard disk.
    if (bytes <= 10485759)
        return "-no-emul-boot";
    return "-hard-disk-boot";
}

String MkisofsCommand::preparer(const String& organization, const String& user, const String& startTime)
{
    std::string text = "Org: " + organization.str() + ", User: " + user.str() + ", " + startTime.str() + ", "
                       + ZORVEL_PROGRAM + " " + ZORVEL_VERSION;
    if (text.size() > 4095)
        text.resize(4095);
    return String(std::move(text));
}

MkisofsLine MkisofsLine::parse(const char* line)
{
    MkisofsLine result;
    int scheduled = 0;
    if (std::sscanf(line, "Total extents scheduled to be written = %d", &scheduled) == 1) {
        result.scheduledExtents = scheduled;
        return result;
    }
    const char* p = line;
    while (*p == ' ' || *p == '\t')
        ++p;
    // Other messages, and an empty line, give a result with no field set.
    if (!std::isdigit(static_cast<unsigned char>(*p)))
        return result;
    char* end = nullptr;
    long n = std::strtol(p, &end, 10);
    // The character after the digits decides: "170123 extents written" gives extents 170123 and
    // complete, while "12.34% done" stops at the point and is read again as the fraction 12.34.
    if (*end == ' ') {
        result.extents = n;
        result.complete = std::strncmp(end, " extents written", 16) == 0;
    } else if (*end == '.') {
        result.percent = std::strtod(line, nullptr);
    }
    return result;
}

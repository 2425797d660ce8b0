/*
 * Drives one cdrdao run as a child process and turns its output into state the caller can poll.
 * Each line fetched through readLine passes through examine before the caller sees it, so lineKind
 * and the MB and buffer figures describe that line when it is a progress line. The track list row
 * also updates the shared MediumInfo, if one was given.
 */
#include "burn/Cdrdao.h"

#include <cstdio>

#include "config/Config.h"

Cdrdao::Cdrdao(MediumInfo* info) : Cdrdao(Config::get().getActiveValue("cdrdaoPath"), info)
{
}

Cdrdao::Cdrdao(const String& program, MediumInfo* info) : Process(program), info_(info)
{
}

const char* Cdrdao::readLine(int timeoutSeconds)
{
    const char* line = Process::readLine(timeoutSeconds);
    if (line != nullptr)
        examine(line);
    return line;
}

void Cdrdao::examine(const char* line)
{
    lineKind_ = otherLine;
    // A row of the master's track list: " 1      DATA    4      00:00:00(     0) ...".
    int track = 0;
    int flags = 0;
    if (std::sscanf(line, "%d DATA %d", &track, &flags) == 2) {
        if (info_ != nullptr && track == 1)
            info_->dataTrack = true;
        return;
    }
    // "Wrote 44 of 136 MB (Buffers 100%  98%)." gives cdrdao's own buffer first and
    // the drive's second; "(Buffer 100%)" only its own; old releases neither.
    int written = 0;
    int total = 0;
    int buffer = 0;
    // An output with "(Buffer 100%)" stops this pattern at the "s" and yields 2, so the second
    // pattern gets its turn. With 2 values after both, the MB figures still count and the fill
    // becomes 100.
    int n = std::sscanf(line, "Wrote %d of %d MB (Buffers %d", &written, &total, &buffer);
    if (n < 3)
        n = std::sscanf(line, "Wrote %d of %d MB (Buffer %d", &written, &total, &buffer);
    if (n < 2)
        return;
    writtenMBytes_ = written;
    totalMBytes_ = total;
    bufferFill_ = n >= 3 ? buffer : 100;
    lineKind_ = progressLine;
}

ArgList Cdrdao::copyArgs(const CdrdaoCopy& copy)
{
    ArgList args{"copy", "-n", "--on-the-fly"};
    args.addWords(copy.cdrdaoArgs);
    if (copy.laserOff || !copy.laser)
        args.add("--simulate");
    args.add("--speed");
    args.add(String::valueOf(copy.speed));
    args.add("-v");
    args.add("2");
    args.add("--source-device");
    args.add(copy.readerDevice);
    args.add("--device");
    args.add(copy.writerDevice);
    return args;
}

/*
 * Turns output lines of growisofs and dvd+rw-format into ProgressUpdate values and keeps what is
 * needed to judge the run afterwards. Lines must arrive in output order, since the line naming the
 * image maker sets the zero point for later percentages. Block counts go straight into the
 * caller's MediumInfo, which must outlive the object. Complaints and the zero point are not reset,
 * so one object serves one run.
 */
#include "burn/DVDplusRWLines.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lang/Exception.h"

namespace {

bool startsWith(const char* line, const char* text)
{
    return std::strncmp(line, text, std::strlen(text)) == 0;
}

// The bytes done of a "done/total" count.
long long doneBytes(const char* line)
{
    long long done = -1;
    std::sscanf(line, "%lld/", &done);
    return done;
}

}  // namespace

GrowisofsLines::GrowisofsLines(MediumInfo& info, const String& rawDevice) : info_(info), rawDevice_(rawDevice)
{
}

std::optional<long long> GrowisofsLines::bytePercent(const char* line, long long* total)
{
    long long done = 0;
    long long all = 0;
    if (std::sscanf(line, "%lld/%lld", &done, &all) != 2 || all <= 0)
        return std::nullopt;
    if (total != nullptr)
        *total = all;
    // 1048576/4194304 gives 1024 * 100 / 4096 = 25.
    const long long allK = all / 1024;
    // Below one KB the kilobyte form would divide by zero.
    if (allK == 0)
        return done * 100 / all;
    return (done / 1024) * 100 / allK;
}

void GrowisofsLines::checkComplaint(const char* line)
{
    // A failed drive command ends the reading at once. A ":-(" line is merely stored, a later one
    // replacing it, because the exit code is still needed to judge it.
    if (startsWith(line, ":-["))
        throw Exception(String(line));
    if (startsWith(line, ":-("))
        lastComplaint_ = line;
}

ProgressUpdate GrowisofsLines::examineBlank(const char* line)
{
    checkComplaint(line);
    ProgressUpdate update;
    long long total = 0;
    if (std::optional<long long> p = bytePercent(line, &total)) {
        update.progress(percentDoneHint(static_cast<double>(*p)), static_cast<int>(*p), doneBytes(line), total);
        update.percent = static_cast<int>(*p);
    }
    return update;
}

ProgressUpdate GrowisofsLines::examine(const char* line)
{
    ProgressUpdate update;
    // This test has to precede checkComplaint, which would just store the line; burn needs the
    // deviceNotOpened kind to choose a plain second try.
    if (startsWith(line, ":-( unable to open64("))
        throw Exception(ErrorKind::deviceNotOpened, emptyString.append("unable to open ").append(rawDevice_));
    checkComplaint(line);

    // growisofs names the image maker it runs: mkisofs or genisoimage.
    int start = 0;
    int next = 0;
    // With "-C 0,51200" the new data starts at block 51200, so 51200 / 512 = 100 MB are in use.
    // The -1 makes the next percentage the new zero point.
    if (std::sscanf(line, "Executing '%*s -C %d,%d", &start, &next) == 2) {
        info_.blocksCurrent = info_.blocksTotal - next;
        base_ = -1;
        update.log(2, emptyString.append(next / 512).append(" MB already in use"));
    }

    long long total = 0;
    if (std::optional<long long> p = bytePercent(line, &total)) {
        update.progress(percentDoneHint(static_cast<double>(*p)), static_cast<int>(*p), doneBytes(line), total);
        update.percent = static_cast<int>(*p);
        info_.blocksRemaining = static_cast<int>(info_.blocksTotal - total / 2048);
    }

    const char* p = line;
    while (*p == ' ' || *p == '\t')
        ++p;
    if (!std::isdigit(static_cast<unsigned char>(*p)))
        return update;
    // The character after the number tells the line forms apart; a "done/total" line stops at the
    // slash and matches none of the cases below.
    char* end = nullptr;
    const long n = std::strtol(p, &end, 10);
    if (std::strncmp(end, " extents written", 16) == 0) {
        update.progress("percentDone 100", 100, 2048LL * n, 2048LL * n);
        info_.imageKBytes = static_cast<int>(2 * n);
        info_.blocksRemaining = static_cast<int>(info_.blocksTotal - n);
        update.log(2, emptyString.append("mkisofs extentsWritten = ").append(info_.imageKBytes / 1024).append(" MB"));
    }
    if (*end == ' ') {
        update.progress(emptyString.append("KByte ").append(2 * n), -1, 2048LL * n);
    } else if (*end == '.') {
        const double f = std::strtod(line, nullptr);
        // After an append that begins at 40 percent, a reading of 70 becomes (70 - 40) * 100 / 60
        // = 50. Without an append base_ stays 0 and the reading passes unchanged. A base of 100
        // skips the formula, which would divide by zero.
        if (base_ < 0)
            base_ = f;
        const double percent = base_ < 100 ? (f - base_) * 100 / (100 - base_) : f;
        update.progress(percentDoneHint(percent), static_cast<int>(percent));
        update.percent = static_cast<int>(percent);
    }
    return update;
}

ProgressUpdate GrowisofsLines::finish() const
{
    ProgressUpdate update;
    // The hint is in KB, two per block: a total of 2295104 blocks is sent as 4590208.
    update.hint(emptyString.append("capacity ")
                    .append(2LL * info_.blocksTotal)
                    .append(' ')
                    .append(2LL * info_.blocksCurrent)
                    .append(' ')
                    .append(2LL * info_.blocksRemaining));
    update.log(4, emptyString.append("blocks0 = ")
                      .append(info_.blocksTotal)
                      .append(", blocks1 = ")
                      .append(info_.blocksCurrent)
                      .append(", blocks2 = ")
                      .append(info_.blocksRemaining));
    return update;
}

bool GrowisofsLines::meansNoFileSystem(const String& complaint)
{
    return complaint.startsWith(":-(") && complaint.indexOf("doesn't look like isofs") >= 0;
}

String GrowisofsLines::failureText(int result) const
{
    if (result != 1 && !lastComplaint_.isEmpty())
        return lastComplaint_;
    return "growisofs failed";
}

ProgressUpdate DVDplusRWFormatLines::examine(const char* line)
{
    ProgressUpdate update;
    // Nothing is thrown here, so the output is read to its end and the first complaint survives
    // later ones.
    if ((startsWith(line, ":-(") || startsWith(line, ":-[")) && failure_.isEmpty())
        failure_ = line;
    float f = 0;
    if (std::sscanf(line, "* formatting %f", &f) == 1) {
        update.progress(percentDoneHint(f), static_cast<int>(f));
        update.percent = static_cast<int>(f);
    }
    return update;
}

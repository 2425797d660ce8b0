/*
 * Writes progress and differences to one stream and flushes after each line, so a reader on a pipe
 * sees it at once.
 */
#include "Report.h"

#include <cstdarg>

Report::Report(std::FILE* out, int maxDifferences) : out_(out), maxDifferences_(maxDifferences) {}

void Report::checked(uint64_t bytes)
{
    bytes_ += bytes;
    // Only whole MB count: a step from 0 to 2.5 MB prints one line, "2 MB checked".
    if (bytes_ / (1024 * 1024) > printedMB_)
        progressLine();
}

void Report::finish()
{
    // After a difference the count is printed again, even if unchanged, so that it comes last.
    if (!lastWasProgress_ || bytes_ / (1024 * 1024) != printedMB_)
        progressLine();
}

void Report::progressLine()
{
    printedMB_ = bytes_ / (1024 * 1024);
    lastWasProgress_ = true;
    std::fprintf(out_, "%llu MB checked\n", static_cast<unsigned long long>(printedMB_));
    std::fflush(out_);
}

void Report::difference(const char* fmt, ...)
{
    // With a limit of 100, the 101st difference prints this line instead of its own text.
    if (differences_ >= maxDifferences_) {
        std::fprintf(out_, "error: more than %d differences, giving up\n", maxDifferences_);
        std::fflush(out_);
        ++differences_;
        throw GiveUp();
    }
    va_list ap;
    va_start(ap, fmt);
    std::fputs("error: ", out_);
    std::vfprintf(out_, fmt, ap);
    std::fputc('\n', out_);
    va_end(ap);
    std::fflush(out_);
    lastWasProgress_ = false;
    ++differences_;
}

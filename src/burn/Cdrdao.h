#pragma once

#include "burn/CdrecordCommand.h"
#include "burn/MediumInfo.h"
#include "io/Process.h"
#include "lang/String.h"

// The client's choices and the devices for copying a master with cdrdao.
struct CdrdaoCopy {
    String cdrdaoArgs{};  // configuration words
    bool laserOff = false;   // the client asked for a simulation
    bool laser = true;       // configuration: off simulates every run
    int speed = 4;
    String readerDevice{};  // the master's drive (CDROMs entry)
    String writerDevice{};  // CDwriters entry
};

// One cdrdao run, whose output lines are examined while the caller reads them:
// the master's track list tells whether its first track holds data, and the write
// progress gives MB written, MB in all and the fill of cdrdao's buffer.
class Cdrdao : public Process {
public:
    // lineKind values.
    static constexpr int otherLine = 0;
    static constexpr int progressLine = 1;

    // On the program of the item cdrdaoPath; info may be null. Throws the
    // configuration's item messages.
    explicit Cdrdao(MediumInfo* info);
    Cdrdao(const String& program, MediumInfo* info);

    // The next line, examined; nullptr at the end of the output.
    const char* readLine(int timeoutSeconds) override;
    // Examines one output line (without its line end). Never throws.
    void examine(const char* line);

    int lineKind() const { return lineKind_; }
    int writtenMBytes() const { return writtenMBytes_; }
    int totalMBytes() const { return totalMBytes_; }
    // Percent; 100 when the progress line gives none.
    int bufferFill() const { return bufferFill_; }

    // The arguments of a disc copy on the fly, after the program.
    static ArgList copyArgs(const CdrdaoCopy& copy);

private:
    int lineKind_ = otherLine;
    int writtenMBytes_ = 0;
    int totalMBytes_ = 0;
    int bufferFill_ = 100;
    MediumInfo* info_;
};

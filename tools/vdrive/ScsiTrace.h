// wodim's view of the SCSI transport: with -V every command is traced; a
// command that fails prints its status and sense data unless it is silenced.
#pragma once

#include "Device.h"
#include "State.h"

#include <optional>
#include <string>

class ScsiTrace {
public:
    ScsiTrace(const Drive& drive, int scsiVerbose, bool silentOption);

    // Prints the command and its outcome; returns the failure it was given.
    // A silenced command stays quiet without -V (wodim's probing commands).
    std::optional<Sense> command(const ScsiCommand& cmd, const std::optional<Sense>& failure, bool silenced = false,
                                 const std::string& dataLine = "") const;
    bool verbose() const { return verbose_ > 0; }

private:
    int bus_;
    int target_;
    int lun_;
    int verbose_;
    bool silent_;
};

std::string writeCdb(long lba, long count);

/*
 * Formats the trace of one simulated SCSI command as a single text and hands it to err() in one
 * call. Drive address and verbosity are fixed at construction, so a trace object keeps no state
 * between commands. The outcome is decided by the caller, and command() passes the given failure
 * back.
 */
#include "ScsiTrace.h"

#include "Text.h"

ScsiTrace::ScsiTrace(const Drive& drive, int scsiVerbose, bool silentOption)
    : bus_(drive.busNumber()), target_(drive.target()), lun_(drive.lun()), verbose_(scsiVerbose), silent_(silentOption)
{
}

std::optional<Sense> ScsiTrace::command(const ScsiCommand& cmd, const std::optional<Sense>& failure, bool silenced,
                                        const std::string& dataLine) const
{
    std::string text;
    if (verbose_ > 0) {
        text += format("\nExecuting '%s' command on Bus %d Target %d, Lun %d timeout %ds\n", cmd.name.c_str(), bus_,
                       target_, lun_, cmd.timeout);
        text += "CDB:  " + cmd.cdb + "\n";
    }
    // With tracing on, a failure is printed even if silenced; without it, either the per-command
    // flag or the silent option suppresses the report.
    if (failure && (verbose_ > 0 || (!silenced && !silent_))) {
        const Sense& s = *failure;
        // The traced form has already printed this line above, so both forms show the CDB before
        // and after the Errno line.
        if (verbose_ == 0)
            text += "CDB:  " + cmd.cdb + "\n";
        text += format("Errno: 5 (Input/output error), %s scsi sendcmd: no error\n", cmd.name.c_str());
        text += "CDB:  " + cmd.cdb + "\n";
        text += "status: 0x2 (CHECK CONDITION)\n";
        text += format("Sense Bytes: 70 00 %02X 00 00 00 00 0A 00 00 00 00 %02X %02X 00 00\n", s.key & 0x0F, s.asc, s.ascq);
        text += format("Sense Key: 0x%X %s, Segment 0\n", s.key & 0x0F, senseKeyName(s.key).c_str());
        std::string reason = s.text.empty() ? "" : " (" + s.text + ")";
        text += format("Sense Code: 0x%02X Qual 0x%02X%s Fru 0x0\n", s.asc, s.ascq, reason.c_str());
        text += "Sense flags: Blk 0 (not valid) \n";
        text += format("cmd finished after 0.000s timeout %ds\n", cmd.timeout);
    } else if (verbose_ > 0) {
        text += format("cmd finished after 0.000s timeout %ds\n", cmd.timeout);
        if (!dataLine.empty())
            text += dataLine + "\n";
    }
    err(text);
    return failure;
}

std::string writeCdb(long lba, long count)
{
    // Block address and count go out high byte first: lba 74565 (0x12345) and count 31 give "2A 00
    // 00 01 23 45 00 00 1F 00".
    return format("2A 00 %02lX %02lX %02lX %02lX 00 %02lX %02lX 00", lba >> 24 & 0xFF, lba >> 16 & 0xFF, lba >> 8 & 0xFF,
                  lba & 0xFF, count >> 8 & 0xFF, count & 0xFF);
}

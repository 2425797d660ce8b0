#pragma once

#include <string>
#include <vector>

#include "io/ArgList.h"
#include "lang/String.h"

// The runs with which the reload learns what the writing tools are (their version,
// their options, the writers on the bus) and the readers of their replies. The
// engine's own command lines are in burn/CdrecordCommand and burn/MkisofsCommand.
// cdrecord prints its version and its help on standard error, so these runs merge
// standard error into the lines read.
namespace CdrecordProbe {

    // Runs without a device.
    ArgList version();  // "-version"
    ArgList help();     // "-help"
    ArgList scanbus();  // "-scanbus"
    // The writer inquiry of the detection, which runs on a plain process:
    // "dev=<device>", "-inq".
    ArgList writerInquiry(const String& device);

    // The version text of the first "-version" line: its first two words joined by a
    // blank; empty when the line has fewer than two.
    String versionText(const char* line);
    // Whether a "-help" line offers the grace-time option.
    bool offersGracetime(const char* line);

}  // namespace CdrecordProbe

namespace MkisofsProbe {

    ArgList version();  // "-version"
    // The version line among mkisofs's "-version" output: the first line that does
    // not mention ".mkisofsrc". Version text as CdrecordProbe::versionText.
    bool isVersionLine(const char* line);

}  // namespace MkisofsProbe

// Collects the writer's description from the lines of a writer inquiry: vendor,
// model and revision, each as cdrecord quotes it without its padding, joined by
// blanks ("OPTIDRV DVDRW OD-4816A 1.07"). Older cdrecord names the model
// "Identifikation", wodim "Identification"; both are read.
class WriterInquiry {
public:
    void examine(const char* line);
    // The description; empty when no field was found.
    String description() const;

private:
    std::vector<std::string> fields_;
};

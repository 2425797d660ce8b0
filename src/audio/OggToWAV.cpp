/*
 * Hands the base class two stages in pipeline order: the first writes AU to its standard output,
 * the second reads that and emits headerless samples.
 */
#include "audio/OggToWAV.h"

#include "io/Process.h"

namespace {

std::vector<std::unique_ptr<Process>> decoder()
{
    std::vector<std::unique_ptr<Process>> stages;
    stages.push_back(AudioToWAV::program("ogg123Path", {"-d", "au", "-f", "-", "-q", "-"}));
    stages.push_back(AudioToWAV::program("soxPath", {"-t", "au", "-", "-t", ".raw", "-r", "44100", "-b", "16", "-e",
                                                     "signed-integer", "-c", "2", "-"}));
    return stages;
}

}  // namespace

OggToWAV::OggToWAV() : AudioToWAV(decoder()) {}

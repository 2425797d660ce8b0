/*
 * Hands the base class a one-stage pipeline; "-s" makes the decoder write raw samples to standard
 * output, where the base expects them.
 */
#include "audio/MP3ToWAV.h"

#include "io/Process.h"

namespace {

std::vector<std::unique_ptr<Process>> decoder()
{
    std::vector<std::unique_ptr<Process>> stages;
    stages.push_back(AudioToWAV::program("mpg123Path", {"-q", "-r", "44100", "-s", "--stereo", "-"}));
    return stages;
}

}  // namespace

MP3ToWAV::MP3ToWAV() : AudioToWAV(decoder()) {}

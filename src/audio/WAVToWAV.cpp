#include "audio/WAVToWAV.h"

#include "io/Process.h"

namespace {

std::vector<std::unique_ptr<Process>> decoder()
{
    std::vector<std::unique_ptr<Process>> stages;
    // "-b 16 -e signed-integer": current sox versions reject the older "-w".
    stages.push_back(AudioToWAV::program("soxPath", {"-t", ".wav", "-", "-t", ".raw", "-r", "44100", "-b", "16", "-e",
                                                     "signed-integer", "-c", "2", "-"}));
    return stages;
}

}  // namespace

WAVToWAV::WAVToWAV() : AudioToWAV(decoder())
{
    storeCDAudioAsIs(true);
}

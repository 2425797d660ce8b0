// Configuration lines and values, and the spool's info files, which share their rule.
#include "FuzzInput.h"
#include "config/Config.h"
#include "lang/Exception.h"
#include "spool/Session.h"

// Splits each input line into name and value, tries the value with four parsers, then gives the
// whole input to parseInfo. An Exception is an accepted refusal, caught per parser so the others
// still run; abort reports a broken limit.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    for (const std::string& line : fuzz::lines(data, size)) {
        String name, value;
        Config::splitLine(String(line), name, value);
        try {
            Config::parseBoolean(value);
        } catch (const Exception&) {
        }
        try {
            Config::parseInteger(value);
        } catch (const Exception&) {
        }
        try {
            Config::parseFixedInteger(value);
        } catch (const Exception&) {
        }
        try {
            Config::DeviceList list;
            Config::parseDeviceList(value, list);
            // Reached only when parsing did not throw; list is new for each line.
            if (list.size() > static_cast<size_t>(Config::maxDevices))
                std::abort();
        } catch (const Exception&) {
        }
    }
    Session::Counters counters;
    // No try here: an Exception from parseInfo would end the run as a failure.
    Session::parseInfo(fuzz::text(data, size), counters);
    if (counters.files < 0 || counters.tracks < 0 || counters.sizeInKBytes < 0)
        std::abort();
    return 0;
}

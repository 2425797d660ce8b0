#pragma once

#include "lang/String.h"

#include <optional>

class Config;

// The writers and readers of the configuration: found by cdrecord's bus scan,
// described by each writer's inquiry, and their raw devices checked. Fills the
// device tables of the configuration during the reload.
namespace DeviceDetection {

    // One CD device line of the bus scan.
    struct ScanEntry {
        String id;       // "bus,target,lun"
        String product;  // the second quoted field, at most 16 characters, padding kept
    };
    // Whether a scan line names a CD device ("CD-ROM" or "WORM"); other lines (disks,
    // scanners, bus headers, empty targets) are not devices of the daemon.
    bool isCdDeviceLine(const char* line);
    // "bus,target,lun" at the start of text (blanks and signs as scanf's "%d" takes
    // them), normalised to "1,0,0"; what follows the third number is left. Nothing
    // when text does not start so.
    std::optional<String> parseDeviceId(const char* text);
    // The entry of a line that starts with "bus,target,lun" (after blanks); nothing
    // for any other line.
    std::optional<ScanEntry> parseScanLine(const char* line);
    // Whether a product field names a CD writer rather than a reader.
    bool isWriterModel(const String& product);
    // "/dev/scd<position>" for the device at that position of the scan.
    String rawDeviceName(int position);

    // Runs "cdrecord -scanbus" and fills the lists left empty by the file (they are
    // detected), the raw devices, the readers' types, the writers' image files and
    // the type "unknown". Devices beyond the lists' ten entries are ignored. Throws
    // "error running cdrecord -scanbus", "Cannot autodetect the CDwriter.",
    // "Cannot find reader %s", "Cannot find writer %s".
    void detectDevices(Config& config);

    // Runs "cdrecord dev=<id> -inq" for writer number and takes its description
    // (vendor, model, revision). Throws "error running cdrecord dev=%s -inq".
    void inquireWriter(Config& config, int number);

    // Unless simulation is on: every writer's raw device exists and may be read and
    // written. Throws "The raw device <device> does not exist!" and
    // "Cannot read and write the raw device <device>!" with a hint.
    void checkRawDevices(const Config& config);
}  // namespace DeviceDetection

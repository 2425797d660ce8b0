/*
 * Turns cdrecord's bus scan into the device tables of the configuration. detectDevices runs the
 * scan, keeps the lines of CD devices, parses each into an id and a product and files it as a
 * writer or a reader. The id lists and the tables share one index: entry i of a list belongs to
 * entry i of its tables. inquireWriter and checkRawDevices read what detectDevices left there, so
 * it has to run first.
 */
#include "config/DeviceDetection.h"

#include "config/ToolProbes.h"
#include "config/Config.h"
#include "config/ToolOutput.h"
#include "io/Sys.h"
#include "lang/Exception.h"
#include "lang/Log.h"
#include "lang/Path.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {
// The texts that mark a CD writer in a product field, tried in this order.
const char* const writerModelPatterns[] = {"CD-R", "CDR",  "CR",   "CW",   "RW",
                                           "LTR",  "MP-7", "PX-R", "PX-W", "CD-Writer"};

// The product field of a SCSI inquiry is 16 characters wide, padded with blanks.
constexpr int productWidth = 16;

// One "%d" as scanf reads it: white space, a sign and digits.
bool scanNumber(const char*& p, int& number) {
    char* end = nullptr;
    // strtol leaves errno alone on success, so an ERANGE from an earlier call would reject a good
    // number.
    errno = 0;
    long value = std::strtol(p, &end, 10);
    // Without digits end stays at p. The int bounds matter where long is wider: 3000000000 fits a
    // 64-bit long but not an int.
    if (end == p || errno == ERANGE || value < INT_MIN || value > INT_MAX) {
        return false;
    }
    number = static_cast<int>(value);
    p = end;
    return true;
}

// The result doubles as the index into the device tables; -1 when the id is not listed, the first
// position when it is listed twice.
int indexIn(const Config::DeviceList& list, const String& id) {
    auto found = std::find(list.begin(), list.end(), id);
    return found == list.end() ? -1 : static_cast<int>(found - list.begin());
}

// Asked before an entry is added, because the list's size is then the index written in the tables.
bool hasRoom(const Config::DeviceList& list) {
    return static_cast<int>(list.size()) < Config::maxDevices;
}
}  // namespace

// The bus-scan line format is read here until the cdrecord output parsers offer it.
bool DeviceDetection::isCdDeviceLine(const char* line) {
    return std::strstr(line, "CD-ROM") != nullptr || std::strstr(line, "WORM") != nullptr;
}

std::optional<String> DeviceDetection::parseDeviceId(const char* text) {
    const char* p = text;
    int numbers[3];
    for (int i = 0; i < 3; ++i) {
        // The second and third number need a comma directly before them. "1,0" meets the
        // terminating null there and gives nothing.
        if (i > 0 && *p++ != ',') {
            return std::nullopt;
        }
        if (!scanNumber(p, numbers[i])) {
            return std::nullopt;
        }
    }
    // Rebuilt from the numbers, so that different spellings compare equal: "+1, 0,00" gives
    // "1,0,0".
    return String::valueOf(numbers[0]).append(',').append(numbers[1]).append(',').append(numbers[2]);
}

std::optional<DeviceDetection::ScanEntry> DeviceDetection::parseScanLine(const char* line) {
    // "\t1,0,0\t100) 'OPTIDRV ' 'DVDRW OD-4816A  ' '1.07' Removable CD-ROM"
    std::optional<String> id = parseDeviceId(line);
    if (!id) {
        return std::nullopt;
    }
    ScanEntry entry;
    entry.id = *id;
    // The product is the second quoted field: it starts after the third apostrophe.
    const char* product = line + std::strlen(line);
    // Each round finds the next apostrophe and steps past it. With fewer than three, product stays
    // at the end of the line and comes out empty.
    const char* q = line;
    for (int quotes = 0; quotes < 3 && (q = std::strchr(q, '\'')) != nullptr; ++quotes) {
        ++q;
        if (quotes == 2) {
            product = q;
        }
    }
    // The width ends the field, not the closing apostrophe: "DVDRW OD-4816A" and its two blanks
    // make exactly 16. strnlen stops earlier at the end of the line.
    entry.product = String(std::string(product, strnlen(product, productWidth)));
    return entry;
}

bool DeviceDetection::isWriterModel(const String& product) {
    // Must come before the patterns: "CD-ROM" contains "CD-R" and "CDROM" contains "CDR", so plain
    // readers would pass for writers.
    if (product.indexOf("CDROM") >= 0 || product.indexOf("CD-ROM") >= 0) {
        return false;
    }
    for (const char* pattern : writerModelPatterns) {
        if (product.indexOf(pattern) >= 0) {
            return true;
        }
    }
    return false;
}

String DeviceDetection::rawDeviceName(int position) {
    return emptyString.append("/dev/scd").append(position);
}

void DeviceDetection::detectDevices(Config& config) {
    ToolOutput output = ToolOutput::run(config.getActiveValue("cdrecordPath"), CdrecordProbe::scanbus());

    // The tables are rebuilt from the scan; nothing of an earlier detection stays.
    config.writerRawDevice.fill(String());
    config.readerRawDevice.fill(String());
    config.writerType.fill(String());
    config.writerInquired.fill(false);
    config.imageFile.fill(String());
    config.readerType.fill(String());
    // Taken before the loop, which fills these lists itself; asked later, a list with its first
    // detected device would look like one from the file.
    bool detectWriters = config.CDwriters.empty();
    bool detectReaders = config.CDROMs.empty();

    int position = 0;
    for (const std::string& line : output.lines) {
        if (!isCdDeviceLine(line.c_str())) {
            continue;
        }
        Log::get().log(3, String(line));
        std::optional<ScanEntry> entry = parseScanLine(line.c_str());
        if (!entry) {
            continue;
        }
        // Each parsed CD line uses up a number, even when the device ends in neither list: a
        // reader followed by a writer gives the writer /dev/scd1.
        String rawDevice = rawDeviceName(position++);
        bool writerModel = isWriterModel(entry->product);
        // A configured id decides before the model does, so a listed writer is accepted whatever
        // its product field says.
        if (!detectWriters) {
            int writer = indexIn(config.CDwriters, entry->id);
            if (writer >= 0) {
                config.writerRawDevice[writer] = rawDevice;
                continue;
            }
        }
        // Likewise a device listed as a reader stays one, even with a writer's model while writers
        // are being detected.
        if (!detectReaders) {
            int reader = indexIn(config.CDROMs, entry->id);
            if (reader >= 0) {
                config.readerType[reader] = entry->product;
                config.readerRawDevice[reader] = rawDevice;
                continue;
            }
        }
        // While writers are detected, one that finds no room is dropped and not tried as a reader.
        // With configured writers, an unlisted device of a writer's model falls to the second
        // branch and can become a reader.
        if (writerModel && detectWriters) {
            // Beyond the table's entries further writers are ignored.
            if (hasRoom(config.CDwriters)) {
                // The size before push_back is the index of the new entry, so the table is written
                // first.
                config.writerRawDevice[config.CDwriters.size()] = rawDevice;
                config.CDwriters.push_back(entry->id);
            }
        } else if (detectReaders && hasRoom(config.CDROMs)) {
            config.readerType[config.CDROMs.size()] = entry->product;
            config.readerRawDevice[config.CDROMs.size()] = rawDevice;
            config.CDROMs.push_back(entry->id);
        }
    }
    Log::get().logRequest("CDROMs = %d, writers = %d", static_cast<int>(config.CDROMs.size()),
                          static_cast<int>(config.CDwriters.size()));

    // Tested after the loop, so the device lines and counts of a failed scan are passed to the log
    // first.
    if (output.result != 0) {
        throw Exception("error running cdrecord -scanbus");
    }
    if (config.CDwriters.empty()) {
        throw Exception("Cannot autodetect the CDwriter.");
    }
    // Detected entries got their raw device with their id; an empty one means that a configured id
    // did not turn up in the scan. An empty reader list passes.
    for (std::size_t i = 0; i < config.CDROMs.size(); ++i) {
        if (config.readerRawDevice[i].isEmpty()) {
            throw Exception("Cannot find reader %s", config.CDROMs[i].c_str());
        }
        Log::get().logRequest("reader = %s, readerRawDevice = %s", config.CDROMs[i].c_str(),
                              config.readerRawDevice[i].c_str());
    }
    String spoolDir = Path(config.spoolDir);
    for (std::size_t i = 0; i < config.CDwriters.size(); ++i) {
        if (config.writerRawDevice[i].isEmpty()) {
            throw Exception("Cannot find writer %s", config.CDwriters[i].c_str());
        }
        // Writer 0 gets "/cdimage0.iso" below the spool folder, so writers do not share an image
        // file.
        config.imageFile[i] = emptyString.append(spoolDir).append("/cdimage").append(static_cast<int>(i)).append(".iso");
        config.writerType[i] = "unknown";
        Log::get().logRequest("writer = %s, writerRawDevice = %s", config.CDwriters[i].c_str(),
                              config.writerRawDevice[i].c_str());
    }
}

void DeviceDetection::inquireWriter(Config& config, int number) {
    // at() throws for a number outside the list, and a negative one turns huge in the cast, so the
    // tables below are not indexed with either.
    const String& id = config.CDwriters.at(static_cast<std::size_t>(number));
    ToolOutput output =
        ToolOutput::run(config.getActiveValue("cdrecordPath"), CdrecordProbe::writerInquiry(id));
    WriterInquiry inquiry;
    for (const std::string& line : output.lines) {
        inquiry.examine(line.c_str());
    }
    if (output.result != 0) {
        throw Exception("error running cdrecord dev=%s -inq", id.c_str());
    }
    // Reached only after a successful run; otherwise "unknown" and the false flag from
    // detectDevices stay.
    config.writerType[number] = inquiry.description();
    config.writerInquired[number] = true;
    Log::get().logRequest("writer = %s, writerType = %s", id.c_str(), config.writerType[number].c_str());
}

void DeviceDetection::checkRawDevices(const Config& config) {
    if (config.getActiveBoolean("simulation")) {
        return;
    }
    for (std::size_t i = 0; i < config.CDwriters.size(); ++i) {
        String device = Path(config.writerRawDevice[i]);
        struct stat st;
        if (!Sys::tryStat(device.c_str(), st)) {
            throw Exception(emptyString.append("The raw device ").append(device).append(" does not exist!"));
        }
        // access(2) judges by the real ids, which are the service's after the switch.
        if (!Sys::tryAccess(device.c_str(), R_OK | W_OK)) {
            Exception failure(emptyString.append("Cannot read and write the raw device ").append(device).append("!"));
            failure.setHint(emptyString.append("Try\n")
                                .append("<table bgcolor=#E0E0E0 cellpadding=10 width=100%><tr><td><pre>")
                                .append("$ chown ")
                                .append(config.user)
                                .append(" ")
                                .append(device)
                                .append("\n$ chmod u+rw")
                                .append(" ")
                                .append(device)
                                .append("</pre></td></tr></table>"));
            throw failure;
        }
    }
}

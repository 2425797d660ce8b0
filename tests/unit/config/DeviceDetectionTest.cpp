/*
 * Checks how the CD tables in Config are filled from the text a scripted cdrecord prints, how one
 * writer is described by its inquiry, and when raw devices are looked at. A scan case puts its
 * text behind the program that cdrecordPath names, runs detectDevices and flattens the tables,
 * plus a failure message if there is one, into one string for a single comparison. The scripted
 * answers have to be written into the bed before the detection runs. Beds are local to a test or a
 * loop round, so no tables carry over from one case to the next.
 */
#include "ReloadTestSupport.h"

#include "config/DeviceDetection.h"

namespace {

// The number before the parenthesis is 100 on each line built here, so no expected result can
// depend on it. Vendor and product go in unpadded: callers supply the trailing blanks themselves.
std::string scanLine(const char* id, const char* vendor, const char* product, const char* type) {
    return std::string("\t") + id + "\t100) '" + vendor + "' '" + product + "' '1.00' " + type + "\n";
}

// The product decides the kind: "DVDRW" is expected to give a writer, "CD-ROM" a reader. Both
// strings must stay above scanCases, which copies them while the globals are initialised from top
// to bottom.
const std::string writerLine = scanLine("1,0,0", "OPTIDRV ", "DVDRW OD-4816A  ", "Removable CD-ROM");
const std::string readerLine = scanLine("1,1,0", "CDMAKER ", "CD-ROM CDR-5248 ", "Removable CD-ROM");

// Twelve writers on one bus, more than the tables hold.
std::string twelveWriters() {
    std::string scan;
    // The ids run from 2,0,0 to 2,11,0, so a result that ends at 2,9,0 shows that the last two
    // were dropped.
    for (int target = 0; target < 12; ++target) {
        std::string id = "2," + std::to_string(target) + ",0";
        scan += scanLine(id.c_str(), "OPTIDRV ", "DVDRW OD-4816A  ", "Removable CD-ROM");
    }
    return scan;
}

// The tables as one line: "W<id>=<raw device>" per writer, "R<id>=<raw device>:<type>"
// per reader, and "!<message>" when detection failed.
std::string tables(const Config& config) {
    std::string text;
    // The raw device is read at the writer's own index, so a given writer that the scan lacks
    // shows up with nothing after the "=", as in "W2,0,0=".
    for (std::size_t i = 0; i < config.CDwriters.size(); ++i) {
        text += " W" + config.CDwriters[i].str() + "=" + config.writerRawDevice[i].str();
    }
    for (std::size_t i = 0; i < config.CDROMs.size(); ++i) {
        text += " R" + config.CDROMs[i].str() + "=" + config.readerRawDevice[i].str() + ":" + config.readerType[i].str();
    }
    // Each entry was added with a blank in front, and this drops the first one. The empty text is
    // returned as it is because substr(1) would throw on it.
    return text.empty() ? text : text.substr(1);
}

struct ScanCase {
    const char* name;
    std::string scan;
    // Exit status of the scan. A failing scan still prints its text, so output and status can be
    // varied separately.
    int exit;
    const char* writers;  // the file's lists
    const char* readers;
    std::string result;
};

// Lets the test framework print the case by name in its messages instead of dumping the bytes of
// the struct.
std::ostream& operator<<(std::ostream& out, const ScanCase& c) {
    return out << c.name;
}

// Raw devices are numbered by CD devices in scan order, not by scan lines: in the second case a
// disk, a scanner and an empty slot precede the writer, which still gets /dev/scd0. A CD device
// that ends up in no table does use a number: with reader 1,2,0 given, 1,1,0 is ignored but takes
// /dev/scd1, so 1,2,0 gets /dev/scd2. Blanks at the end of a product are part of the expected
// text.
const ScanCase scanCases[] = {
    {"a writer and a reader", scanWriterAndReader, 0, "auto", "auto",
     "W1,0,0=/dev/scd0 R1,1,0=/dev/scd1:CD-ROM CDR-5248 "},
    {"disks and scanners are no devices and take no position",
     scanLine("0,0,0", "DISKCO  ", "HDD-500G7200    ", "Disk") + scanLine("0,1,0", "SCANCO  ", "PX-W FLATBED    ", "Scanner") +
         "\t0,2,0\t  2) *\n" + writerLine,
     0, "auto", "auto", "W1,0,0=/dev/scd0"},
    {"CDROM in the product makes a reader even with RW",
     writerLine + scanLine("1,1,0", "CDMAKER ", "CDROM RW-5200   ", "Removable CD-ROM"), 0, "auto", "auto",
     "W1,0,0=/dev/scd0 R1,1,0=/dev/scd1:CDROM RW-5200   "},
    {"a WORM device is a CD device", scanLine("1,3,0", "BURNCO  ", "CRW8000         ", "Removable WORM"), 0, "auto",
     "auto", "W1,3,0=/dev/scd0"},
    {"the product is cut to sixteen characters",
     writerLine + scanLine("1,1,0", "CDMAKER ", "CD-ROM CDR-5248 EXTRA", "Removable CD-ROM"), 0, "auto", "auto",
     "W1,0,0=/dev/scd0 R1,1,0=/dev/scd1:CD-ROM CDR-5248 "},
    {"a line without quotes has no product", writerLine + "\t1,1,0\t101) Removable CD-ROM\n", 0, "auto", "auto",
     "W1,0,0=/dev/scd0 R1,1,0=/dev/scd1:"},
    {"a line without a device id takes no position",
     "\tx,1,0\t101) 'CDMAKER ' 'CD-ROM CDR-5248 ' '2.10' Removable CD-ROM\n" + writerLine, 0, "auto", "auto",
     "W1,0,0=/dev/scd0"},
    {"given writers: every other CD device is a reader", scanWriterAndReader, 0, "1,1,0", "auto",
     "W1,1,0=/dev/scd1 R1,0,0=/dev/scd0:DVDRW OD-4816A  "},
    {"given readers: other readers are ignored",
     scanWriterAndReader + scanLine("1,2,0", "CDMAKER ", "CD-ROM CDR-5248 ", "Removable CD-ROM"), 0, "auto", "1,2,0",
     "W1,0,0=/dev/scd0 R1,2,0=/dev/scd2:CD-ROM CDR-5248 "},
    {"ten writers at most", twelveWriters(), 0, "auto", "auto",
     "W2,0,0=/dev/scd0 W2,1,0=/dev/scd1 W2,2,0=/dev/scd2 W2,3,0=/dev/scd3 W2,4,0=/dev/scd4 W2,5,0=/dev/scd5 "
     "W2,6,0=/dev/scd6 W2,7,0=/dev/scd7 W2,8,0=/dev/scd8 W2,9,0=/dev/scd9"},
    {"the scan fails", scanWriterAndReader, 255, "auto", "auto",
     "W1,0,0=/dev/scd0 R1,1,0=/dev/scd1:CD-ROM CDR-5248  !error running cdrecord -scanbus"},
    {"no writer", readerLine, 0, "auto", "auto", "R1,1,0=/dev/scd0:CD-ROM CDR-5248  !Cannot autodetect the CDwriter."},
    {"a given writer is missing", scanWriterAndReader, 0, "2,0,0", "auto",
     "W2,0,0= R1,0,0=/dev/scd0:DVDRW OD-4816A   R1,1,0=/dev/scd1:CD-ROM CDR-5248  !Cannot find writer 2,0,0"},
    {"a given reader is missing", scanWriterAndReader, 0, "auto", "3,0,0",
     "W1,0,0=/dev/scd0 R3,0,0=: !Cannot find reader 3,0,0"},
};

class DeviceDetectionScan : public testing::TestWithParam<ScanCase> {};

TEST_P(DeviceDetectionScan, FillsTheTablesInScanOrder) {
    const ScanCase& c = GetParam();
    ReloadBed bed;
    FakeTools tools;
    tools.scanbus = {c.scan, "", c.exit};
    bed.writeTools(tools);
    Config& config = bed.config();
    config.set("cdrecordPath", String(bed.bin() + "/cdrecord-dummy"));
    config.set("CDwriters", c.writers);
    config.set("CDROMs", c.readers);
    std::string result;
    try {
        DeviceDetection::detectDevices(config);
        result = tables(config);
    } catch (const Exception& e) {
        // The tables are read after a failure too, because the failing cases expect the entries
        // filled in before the exception: exit status 255 still yields both devices.
        result = tables(config) + " !" + e.message().str();
    }
    EXPECT_EQ(result, c.result);
}

// Test names may hold only letters, digits and underscores and must differ, so "no writer" becomes
// "no_writer". Two case names that differ only in punctuation would collide.
INSTANTIATE_TEST_SUITE_P(Cases, DeviceDetectionScan, testing::ValuesIn(scanCases),
                         [](const testing::TestParamInfo<ScanCase>& info) {
                             std::string name;
                             for (const char* p = info.param.name; *p != '\0'; ++p) {
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             }
                             return name;
                         });

TEST(DeviceDetection, GivesEveryWriterItsImageFileAndForgetsEarlierInquiries) {
    ReloadBed bed;
    FakeTools tools;
    tools.scanbus.out = twelveWriters();
    bed.writeTools(tools);
    Config& config = bed.config();
    config.set("cdrecordPath", String(bed.bin() + "/cdrecord-dummy"));
    config.set("spoolDir", String(bed.dir.file("spool/")));
    // Set beforehand so that the loop below can tell a reset flag from one that was false all
    // along.
    config.writerInquired.fill(true);
    DeviceDetection::detectDevices(config);
    EXPECT_EQ(config.imageFile[0].str(), bed.dir.file("spool/cdimage0.iso"));
    EXPECT_EQ(config.imageFile[1].str(), bed.dir.file("spool/cdimage1.iso"));
    EXPECT_EQ(config.imageFile[9].str(), bed.dir.file("spool/cdimage9.iso"));
    for (int i = 0; i < Config::maxDevices; ++i) {
        EXPECT_EQ(config.writerType[i].str(), "unknown");
        EXPECT_FALSE(config.writerInquired[i]);
    }
}

struct InquiryCase {
    const char* name;
    ToolAnswer answer;
    std::string result;  // the description, or "!" and the failure
};

// Padding inside the quotes is expected to go and the parts to be joined by single blanks: 'VENDOR
// ', 'MODEL    ' and '1.0A' become "VENDOR MODEL 1.0A".
TEST(DeviceDetection, DescribesAWriterByItsInquiry) {
    const InquiryCase cases[] = {
        {"current form", {wodimInquiry, "", 0}, "OPTIDRV DVDRW OD-4816A 1.07"},
        {"older form",
         {"Vendor_info    : 'VENDOR  '\nIdentifikation : 'MODEL    '\nRevision       : '1.0A'\n", "", 0},
         "VENDOR MODEL 1.0A"},
        {"no drive", {"", "wodim: No such file or directory. \nCannot open SCSI driver!\n", 255},
         "!error running cdrecord dev=1,0,0 -inq"},
    };
    for (const InquiryCase& c : cases) {
        ReloadBed bed;
        FakeTools tools;
        tools.inquiry = c.answer;
        bed.writeTools(tools);
        Config& config = bed.config();
        config.set("cdrecordPath", String(bed.bin() + "/cdrecord-dummy"));
        config.CDwriters = {"1,0,0"};
        config.writerType[0] = "unknown";
        // The "!" keeps the two outcomes apart: a case that should fail but returns compares its
        // description with a text starting with "!" and is reported. A failed inquiry must leave
        // the writer unmarked.
        try {
            DeviceDetection::inquireWriter(config, 0);
            EXPECT_EQ(config.writerType[0].str(), c.result) << c.name;
            EXPECT_TRUE(config.writerInquired[0]) << c.name;
        } catch (const Exception& e) {
            EXPECT_EQ("!" + e.message().str(), c.result) << c.name;
            EXPECT_FALSE(config.writerInquired[0]) << c.name;
        }
    }
}

TEST(DeviceDetection, ChecksRawDevicesOnlyWithoutSimulation) {
    const std::pair<const char*, std::string> cases[] = {
        {"on", "(none)"},
        {"off", "The raw device /dev/zorvel-no-such-device does not exist!"},
    };
    for (const auto& [simulation, result] : cases) {
        ReloadBed bed;
        Config& config = bed.config();
        config.set("simulation", simulation);
        config.CDwriters = {"1,0,0", "1,1,0"};
        config.writerRawDevice[0] = "/dev/null";
        // The first device exists, so the failure also shows that the check goes on to later
        // writers. The slash at the end is missing from the expected message.
        config.writerRawDevice[1] = "/dev/zorvel-no-such-device/";
        std::string failure = "(none)";
        try {
            DeviceDetection::checkRawDevices(config);
        } catch (const Exception& e) {
            failure = e.message().str();
        }
        EXPECT_EQ(failure, result) << simulation;
    }
}

}  // namespace

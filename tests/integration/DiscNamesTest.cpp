// File names from the client on the disc, read back by xorriso in both trees, and
// the refusals of sessions that cannot be burned, before a writer is reserved.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "BurnTestSupport.h"

namespace {

using namespace burntest;

// The paths of the disc's Rock Ridge or Joliet tree, as xorriso lists them ('/a/b').
Lines tree(const std::string& medium, bool joliet)
{
    std::vector<std::string> args{"env", "LANG=C.UTF-8", "xorriso"};
    if (joliet)
        args.insert(args.end(), {"-rockridge", "off", "-joliet", "on"});
    args.insert(args.end(), {"-indev", medium, "-find", "/"});
    Lines paths;
    for (std::string line : splitLines(runProgram(args))) {
        if (line.size() >= 2 && line.front() == '\'' && line.back() == '\'')
            line = line.substr(1, line.size() - 2);
        if (line != "/")
            paths.push_back(line);
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

// A name as the writer protocol of version 4 carries it: %uXXXX for characters up
// to U+FFFF, the escaped UTF-8 bytes beyond, as the command-line client sends them.
std::string escaped(const std::string& name)
{
    std::string out;
    for (size_t i = 0; i < name.size();) {
        unsigned char c = static_cast<unsigned char>(name[i]);
        size_t length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        char buffer[16];
        if (length == 1 && c > ' ' && c != '%') {
            out += static_cast<char>(c);
        } else if (length == 1 || length == 4) {
            for (size_t k = 0; k < length; ++k) {
                std::snprintf(buffer, sizeof buffer, "%%%02X", static_cast<unsigned char>(name[i + k]));
                out += buffer;
            }
        } else {
            unsigned code = length == 2 ? (c & 0x1F) << 6 | (name[i + 1] & 0x3F)
                                        : (c & 0x0F) << 12 | (name[i + 1] & 0x3F) << 6 | (name[i + 2] & 0x3F);
            std::snprintf(buffer, sizeof buffer, "%%u%04X", code);
            out += buffer;
        }
        i += length;
    }
    return out;
}

// Version 1 of the protocol: a blank is "\_".
std::string backslashed(const std::string& name)
{
    std::string out;
    for (char c : name)
        out += c == ' ' ? std::string("\\_") : std::string(1, c);
    return out;
}

const Lines names = {
    "Gr\xc3\xbc\xc3\x9f" "e aus K\xc3\xb6ln.txt",
    "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e/\xe3\x83\x95\xe3\x82\xa1\xe3\x82\xa4\xe3\x83\xab.txt",
    "\xce\x95\xce\xbb\xce\xbb\xce\xb7\xce\xbd\xce\xb9\xce\xba\xce\xac/\xd0\x9a\xd0\xb8\xd1\x80\xd0\xb8\xd0\xbb\xd0\xbb\xd0\xb8\xd1\x86\xd0\xb0.txt",
    "cafe\xcc\x81 combining.txt",
    "a/b/c/d/" + std::string(80, 'l') + " \xc3\xa9 long.txt",  // over Joliet's 64, within 103
};

// Every directory of the paths, and the paths, with a leading "/".
Lines withFolders(const Lines& paths)
{
    Lines all;
    for (const std::string& path : paths) {
        for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1))
            all.push_back("/" + path.substr(0, slash));
        all.push_back("/" + path);
    }
    std::sort(all.begin(), all.end());
    all.erase(std::unique(all.begin(), all.end()), all.end());
    return all;
}

TEST(DiscNames, ReachBothTreesUnchangedAndVerify)
{
    const struct {
        const char* name;
        bool useUTF8;
        int protocol;
    } cases[] = {
        {"default configuration, names as bytes", false, 1},
        {"UTF-8 names from escapes", true, 4},
    };
    for (const auto& c : cases) {
        DaemonProcess daemon(burnDaemon({std::string("useUTF8 = ") + (c.useUTF8 ? "on" : "off")}));
        vdrive(daemon, {"insert", "/dev/sr0", "CD-R"});
        Burner burner(daemon);
        burner.ok("setProtocol " + std::to_string(c.protocol));
        burner.newSession();  // the options start afresh
        burner.ok("setJoliet");
        burner.ok("setRockRidge");
        for (const std::string& name : names)
            burner.putFile(c.protocol >= 4 ? escaped(name) : backslashed(name), name + "\n");
        burner.ok("setVerify");
        Lines reply = burner.burn();
        ASSERT_EQ(finalLine(reply), "OK cdrecord success") << c.name << "\n" << daemon.output();
        EXPECT_TRUE(holds(hints(reply), "verifying")) << c.name;
        EXPECT_NE(daemon.output().find("<-joliet-long>"), std::string::npos) << c.name;
        const std::string medium = Medium(daemon).path();
        EXPECT_EQ(tree(medium, false), withFolders(names)) << c.name;
        EXPECT_EQ(tree(medium, true), withFolders(names)) << c.name;
        EXPECT_EQ(Medium(daemon).file("/" + names[3]), names[3] + "\n") << c.name;
    }
}

// A character beyond U+FFFF: Rock Ridge keeps it whatever the escapes; without
// Joliet nothing stands in its way.
TEST(DiscNames, BeyondTheBasicPlaneWithoutJoliet)
{
    DaemonProcess daemon(burnDaemon({"useUTF8 = on"}));
    vdrive(daemon, {"insert", "/dev/sr0", "CD-R"});
    Burner burner(daemon);
    burner.ok("setProtocol 4");
    burner.newSession();  // from version 2 on, neither Joliet nor Rock Ridge unless asked for
    burner.ok("setRockRidge");
    const std::string smile = "\xf0\x9f\x98\x80 smile.txt";
    const std::string pair = "pair \xf0\x9f\x8e\xb5.txt";
    burner.putFile(escaped(smile), "smile\n");
    burner.putFile("pair%20%uD83C%uDFB5.txt", "pair\n");  // the same kind of character as a surrogate pair
    burner.ok("setVerify");
    Lines reply = burner.burn();
    ASSERT_EQ(finalLine(reply), "OK cdrecord success") << daemon.output();
    EXPECT_EQ(tree(Medium(daemon).path(), false), (Lines{"/" + pair, "/" + smile}));
}

TEST(DiscNames, RefusedBeforeAWriterIsReserved)
{
    const std::string stem(105, 'n');  // even -joliet-long keeps only 103
    const struct {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files;
        std::vector<std::string> options;
        std::string reply;
    } cases[] = {
        {"Joliet clash", {{"dir/" + stem + "1.txt", "1"}, {"dir/" + stem + "2.txt", "2"}}, {},
         "ERR dir/" + stem + "1.txt and dir/" + stem + "2.txt have the same Joliet name; --no-joliet (setJoliet off) avoids it"},
        {"invalid VIDEO_TS", {{"VIDEO_TS/VIDEO_TS.IFO", "not a DVD"}}, {"setMedium DVD+RW", "setDVDVideo"},
         "ERR VIDEO_TS is not a valid DVD-Video folder"},
    };
    DaemonProcess daemon(burnDaemon());
    vdrive(daemon, {"insert", "/dev/sr0", "DVD+RW"});
    Burner burner(daemon);
    for (const auto& c : cases) {
        burner.newSession(std::string("s") + std::to_string(&c - cases));
        for (const auto& [name, content] : c.files)
            burner.putFile(name, content);
        for (const std::string& option : c.options)
            burner.ok(option);
        Lines reply = burner.burn();
        std::string last = finalLine(reply);
        // mkisofs names the two in the order it happened to sort them.
        if (std::string(c.name) == "Joliet clash") {
            const std::string one = "dir/" + stem + "1.txt", two = "dir/" + stem + "2.txt";
            if (last.find("ERR " + two + " and " + one) == 0)
                last = "ERR " + one + " and " + two + last.substr(4 + two.size() + 5 + one.size());
        }
        EXPECT_EQ(last, c.reply) << c.name << "\n" << daemon.output();
        EXPECT_FALSE(holds(hints(reply), "writer reserved")) << c.name;
        burner.ok("resetOptions");
    }
    // Without Joliet the clashing names burn.
    burner.ok("setProtocol 2");
    burner.newSession("nojoliet");
    burner.putFile("dir/" + stem + "1.txt", "1");
    burner.putFile("dir/" + stem + "2.txt", "2");
    burner.ok("setRockRidge");
    burner.ok("setMedium DVD+RW");
    ASSERT_EQ(finalLine(burner.burn()), "OK cdrecord success") << daemon.output();
    EXPECT_EQ(tree(Medium(daemon).path(), false).size(), 3u);
}

}  // namespace

// Verification of burned discs on the virtual drive with the real verification program.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "BurnTestSupport.h"

namespace {

using namespace burntest;

const std::string marker = "VERIFY-MARKER-";

// Overwrites the first occurrence of the marker in the medium file.
bool corrupt(const std::string& mediumPath)
{
    std::string bytes = readFile(mediumPath);
    size_t at = bytes.find(marker);
    if (at == std::string::npos)
        return false;
    int fd = ::open(mediumPath.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const std::string garbage(marker.size(), '#');
    bool written = ::pwrite(fd, garbage.data(), garbage.size(), static_cast<off_t>(at)) == static_cast<ssize_t>(garbage.size());
    ::close(fd);
    return written;
}

// Sends the burn and reads its reply; once verification has started, and while the
// drive's tray movement is held up by a stalled cdrecord, the disc is damaged.
Lines burnAndCorrupt(Burner& burner, const DaemonProcess& daemon)
{
    LineConnection& client = burner.connection();
    client.sendLine("burnSession");
    Lines reply;
    while (reply.empty() || !LineConnection::isFinal(reply.back())) {
        std::optional<std::string> line = client.readLine(burnTimeout);
        if (!line)
            break;
        reply.push_back(*line);
        if (*line == "HINT verifying") {
            EXPECT_TRUE(corrupt(Medium(daemon).path()));
        }
    }
    return reply;
}

TEST(VerifyOnTheDrive, AGoodBurnPasses)
{
    // mkisofs puts these files on every disc; the check must expect them.
    TempDir defaults("zorvel-defaults");
    defaults.write("ORGANIZATION.txt", "on every disc\n");
    DaemonProcess daemon(burnDaemon({"defaultFilesDir = " + defaults.path() + "/"}));
    vdrive(daemon, {"insert", "/dev/sr0", "CD-R"});
    Burner burner(daemon);
    burner.newSession();
    burner.putFile("docs/a.txt", std::string(200000, 'a'));
    burner.putFile("b.txt", "b\n");
    burner.ok("setVerify");
    Lines reply = burner.burn();
    ASSERT_EQ(finalLine(reply), "OK cdrecord success") << daemon.output();
    EXPECT_TRUE(holds(hints(reply), "verifying"));
    EXPECT_TRUE(std::any_of(reply.begin(), reply.end(), [](const std::string& l) { return l.rfind("Kestrify ", 0) == 0; }));
    EXPECT_TRUE(holds(Medium(daemon).files(), "/ORGANIZATION.txt"));
}

TEST(VerifyOnTheDrive, ADamagedDiscFails)
{
    TempDir work("zorvel-verify");
    // An image session: the image is compared byte for byte.
    makeDirectories(work.file("tree"));
    work.write("tree/image.txt", marker + std::string(100000, 'i'));
    int status = -1;
    runProgram({"genisoimage", "-quiet", "-r", "-o", work.file("track.iso"), work.file("tree")}, &status);
    ASSERT_EQ(status, 0);

    const struct {
        const char* name;
        bool image;
        const char* reply;  // the start of the final line
    } cases[] = {
        {"data session", false, "ERR 1 verify errors"},
        {"image session", true, "ERR error:"},
    };
    DaemonProcess daemon(burnDaemon());
    Burner burner(daemon);
    for (const auto& c : cases) {
        vdrive(daemon, {"insert", "/dev/sr0", "CD-R"});
        // Holds the verification's tray movement up for a moment: time to damage the disc.
        vdrive(daemon, {"fault", "stall", "3", "tool=cdrecord", "on=eject"});
        burner.newSession(c.image ? "image" : "data");
        if (c.image)
            burner.putTrack("iso", readFile(work.file("track.iso")));
        else
            burner.putFile("docs/damaged.txt", marker + std::string(100000, 'd'));
        burner.ok("setVerify");
        Lines reply = burnAndCorrupt(burner, daemon);
        EXPECT_EQ(finalLine(reply).substr(0, std::string(c.reply).size()), c.reply) << c.name << "\n" << daemon.output();
        EXPECT_TRUE(holds(hints(reply), "verifying")) << c.name;
        ASSERT_FALSE(hints(reply).empty());
        EXPECT_EQ(hints(reply).front(), "writer reserved") << c.name;
    }
    Lines sessions = splitLines(readFile(daemon.logDir() + "/sessions"));
    ASSERT_EQ(sessions.size(), 2u);
    EXPECT_NE(sessions[0].find(" S 1_verify_errors"), std::string::npos) << sessions[0];
    EXPECT_NE(sessions[1].find(" I error:"), std::string::npos) << sessions[1];
}

}  // namespace

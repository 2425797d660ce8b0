// zorvel-burn with several servers: the job goes to the one whose writer is free, as
// each server's /api/v1/status tells.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

#include "../../tools/client/tests/ClientHarness.h"
#include "support/HttpClient.h"

namespace {

using namespace clienttest;

TEST(ClientServerChoice, TheJobGoesToTheServerWithAFreeWriter)
{
    TempDir dir("zorvel-choice");
    DaemonProcess busy(daemonWith({}));
    DaemonProcess idle(daemonWith({}, {{"insert", "/dev/sr0", "CD-R"}}));

    // The first server's writer is held by a job that waits for its disc.
    HttpClient http(busy.port());
    std::string session = nlohmann::json::parse(http.request("POST", "/api/v1/sessions", "{}").body)["id"];
    ASSERT_EQ(http.request("PUT", "/api/v1/sessions/" + session + "/files/x", "x").status, 201);
    HttpAnswer job = http.request("POST", "/api/v1/jobs", R"({"session":")" + session + R"("})");
    ASSERT_EQ(job.status, 202);
    ASSERT_TRUE(waitFor([&] {
        return nlohmann::json::parse(http.request("GET", "/api/v1/status").body)["writers"][0]["state"] == "reserved";
    }));

    dir.write("disc/where.txt", "on the idle one\n");
    Client client(busy, dir);
    const std::string servers =
        "127.0.0.1:" + std::to_string(busy.port()) + ",127.0.0.1:" + std::to_string(idle.port());
    Result burn = client.run({"--server", servers, "data", dir.file("disc")});
    ASSERT_EQ(burn.status, 0) << burn.all();
    EXPECT_EQ(isoRead(mediumPath(idle), "/where.txt", dir), "on the idle one\n");

    // A server that does not answer is passed over.
    const std::string withDead = "127.0.0.1:1," + servers;
    idle.vdrive({"insert", "/dev/sr0", "CD-R"});
    Result again = client.run({"--server", withDead, "status"});
    EXPECT_EQ(again.status, 0) << again.all();

    http.request("DELETE", "/api/v1/jobs/" + nlohmann::json::parse(job.body)["id"].get<std::string>());
}

}  // namespace

// The TLS port: the writer protocol and HTTPS through OpenSSL with a certificate made
// for the test; the client and curl check it, and a certificate they were not told to
// trust is refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../tools/client/tests/ClientHarness.h"
#include "support/Network.h"

namespace {

using namespace clienttest;

// A self-signed certificate for 127.0.0.1 and its key, made by the openssl tool.
bool makeCertificate(const TempDir& dir, const std::string& name)
{
    Result made = runProgram({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                              "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout",
                              dir.file(name + ".key"), "-out", dir.file(name + ".pem")},
                             dir);
    return made.status == 0;
}

class TlsPort : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(makeCertificate(dir, "server"));
        ASSERT_TRUE(makeCertificate(dir, "other"));
        tlsPort = freePort();
        daemon = std::make_unique<DaemonProcess>(daemonWith(
            {"tlsPortNo = " + std::to_string(tlsPort), "tlsCertificate = " + dir.file("server.pem"),
             "tlsKey = " + dir.file("server.key")},
            {{"insert", "/dev/sr0", "CD-R"}}));
        ASSERT_TRUE(daemon->waitForOutput("TLS port " + std::to_string(tlsPort) + " served")) << daemon->output();
    }

    Result curl(const std::string& trust, const std::string& uri)
    {
        return runProgram({"curl", "-sS", "--max-time", "30", "--cacert", dir.file(trust),
                           "https://127.0.0.1:" + std::to_string(tlsPort) + uri},
                          dir);
    }

    TempDir dir{"zorvel-tls"};
    int tlsPort = 0;
    std::unique_ptr<DaemonProcess> daemon;
};

TEST_F(TlsPort, ServesHttpsAndTheWriterProtocolToClientsThatCheckTheCertificate)
{
    Result status = curl("server.pem", "/api/v1/status");
    ASSERT_EQ(status.status, 0) << status.all();
    EXPECT_TRUE(contains(status.out, "\"writers\"")) << status.out;
    Result page = curl("server.pem", "/status.html");
    EXPECT_EQ(page.status, 0) << page.all();

    // A whole burn through the writer protocol inside TLS.
    dir.write("disc/hello.txt", "through TLS\n");
    Client client(*daemon, dir);
    std::map<std::string, std::string> env{{"ZORVEL_SERVER", "127.0.0.1:" + std::to_string(tlsPort)}};
    Result burn = client.run({"--tls", "--tls-trust", dir.file("server.pem"), "data", dir.file("disc")}, env);
    ASSERT_EQ(burn.status, 0) << burn.all() << daemon->output();
    EXPECT_EQ(isoRead(mediumPath(*daemon), "/hello.txt", dir), "through TLS\n");

    // The plain port keeps working beside it.
    EXPECT_EQ(client.run({"status"}).status, 0);
}

TEST_F(TlsPort, ACertificateNotTrustedIsRefused)
{
    Result refused = curl("other.pem", "/api/v1/status");
    EXPECT_EQ(refused.status, 60) << refused.all();

    Client client(*daemon, dir);
    std::map<std::string, std::string> env{{"ZORVEL_SERVER", "127.0.0.1:" + std::to_string(tlsPort)}};
    Result wrong = client.run({"--tls", "--tls-trust", dir.file("other.pem"), "status"}, env);
    EXPECT_EQ(wrong.status, 3) << wrong.all();
    EXPECT_TRUE(contains(wrong.err, "TLS with 127.0.0.1 failed: the server's certificate is not trusted")) << wrong.err;
    // Without a file to trust, the system's authorities do not know a self-signed one.
    Result system = client.run({"--tls", "status"}, env);
    EXPECT_EQ(system.status, 3) << system.all();
}

}  // namespace

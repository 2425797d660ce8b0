/*
 * Checks which request URIs the web server refuses and which file path an accepted one leads to. A
 * URI is first brought into canonical form, and the refusal is decided on that form, so different
 * spellings of one name get the same answer. The last test covers the step after that, joining the
 * configuration folder and the URI into a path.
 */
#include <string>

#include <gtest/gtest.h>

#include "web/HTTPServer.h"
#include "web/WebRoot.h"

namespace {

struct URICase {
    const char* uri;
    const char* canonical;
    bool refused;  // with the configuration file named "config"
};

// Every spelling that reaches a protected file is refused; the file system does not
// decode "%xx", so an encoded name is a different (harmless) file name.
const URICase uriCases[] = {
    {"/", "/", false},
    {"//", "/", false},
    {"/.", "/", false},
    {"/status.html", "/status.html", false},
    {"/config.html", "/config.html", false},
    {"/./config.html", "/config.html", false},
    {"//config.html", "/config.html", false},
    {"/sub//./index.html", "/sub/index.html", false},
    {"/sub/.", "/sub/", false},
    {"/Plovik/", "/Plovik/", false},
    {"/status.html?interval=5//./x", "/status.html?interval=5//./x", false},
    {"/.config.html", "/.config.html", false},
    {"/Accounts", "/Accounts", false},
    {"/%61ccounts", "/%61ccounts", false},
    {"/%2e%2e/etc/passwd", "/%2e%2e/etc/passwd", false},

    {"/config", "/config", true},
    {"//config", "/config", true},
    {"/./config", "/config", true},
    {"/.//./config", "/config", true},
    {"/config/", "/config/", true},
    {"/config/.", "/config/", true},
    {"/config.txt", "/config.txt", true},
    {"/config.html/", "/config.html/", true},
    {"/config.html?x", "/config.html?x", true},
    {"/accounts", "/accounts", true},
    {"//accounts", "/accounts", true},
    {"///accounts", "/accounts", true},
    {"/./accounts", "/accounts", true},
    {"/.///./accounts", "/accounts", true},
    {"/accounts/", "/accounts/", true},
    {"/accounts?x=1", "/accounts?x=1", true},
    {"/accounts.bak", "/accounts.bak", true},
    {"/export/x", "/export/x", true},
    {"//export/x", "/export/x", true},
    {"/./export", "/export", true},
    {"/messages", "/messages", true},
    {"/messages_de", "/messages_de", true},
    {"/.//messages_de_AT", "/messages_de_AT", true},
    {"/a/../b", "/a/../b", true},
    {"/..", "/..", true},
    {"/../config.html", "/../config.html", true},
    {"/a..b", "/a..b", true},
    {"index.html", "index.html", true},
    {"./accounts", "./accounts", true},
    {"", "", true},
};

TEST(URIRefusal, CanonicalFormsAndRefusals)
{
    // Empty and "." segments are dropped, so "/.//./config" becomes "/config", but a query after
    // "?" is left as it is. ".." is not resolved: it is refused wherever it appears, even in
    // "/a..b", and so is a URI without a leading slash. The match is case-sensitive, which lets
    // "/Accounts" through.
    for (const URICase& c : uriCases) {
        String canonical = HTTPServer::canonicalURI(c.uri);
        EXPECT_EQ(canonical.str(), c.canonical) << c.uri;
        EXPECT_EQ(HTTPServer::isRefused(canonical, "config"), c.refused) << c.uri;
    }
}

TEST(URIRefusal, TheConfigurationFileIsRefusedByItsOwnName)
{
    // Only the name directly below the root is refused, with or without a slash or query after it.
    // The same name in a subfolder, or with ".html" added, is served.
    const std::pair<const char*, bool> cases[] = {
        {"/zorvel.conf", true},   {"//zorvel.conf", true}, {"/./zorvel.conf", true},
        {"/zorvel.conf/", true},  {"/zorvel.conf?a", true}, {"/zorvel.conf.html", false},
        {"/sub/zorvel.conf", false}, {"/status.html", false},
    };
    for (const auto& [uri, refused] : cases)
        EXPECT_EQ(HTTPServer::isRefused(HTTPServer::canonicalURI(uri), "zorvel.conf"), refused) << uri;
    // An empty configuration name must match nothing. Taken as a prefix, it would match every URI
    // and refuse the whole site.
    EXPECT_FALSE(HTTPServer::isRefused("/status.html", ""));
}

TEST(WebRoot, ABareConfigurationFileNameServesTheWorkingDirectory)
{
    // One slash is put between folder and URI, and an empty folder counts as "./". Without that,
    // "" and "/etc/passwd" would join to "//etc/passwd", an absolute path outside the working
    // directory. The repeated slashes do no harm, as the file system reads them as one.
    const struct {
        const char* configDir;
        const char* uri;
        const char* path;
    } cases[] = {
        {"/etc/Zorvel/", "/status.html", "/etc/Zorvel///status.html"},
        {"", "/status.html", ".///status.html"},
        {"", "/etc/passwd", ".///etc/passwd"},
        {"conf/", "/a.txt", "conf///a.txt"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WebRoot::path(c.configDir, c.uri).str(), c.path) << c.configDir << c.uri;
}

}  // namespace

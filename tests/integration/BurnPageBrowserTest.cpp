// The burn page in a real browser: headless Chromium driven by Selenium chooses a
// folder, burns it on the virtual drive and follows the job to its end; the disc
// then holds the folder with its structure. Once in English, once in German.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "../../tools/client/tests/ClientHarness.h"

namespace {

using namespace clienttest;

// Runs the burn page once for each entry of a language table, through a Python script started as a
// child process. The script gets the page's URL, the folder and the language code, and reports
// what the page showed as a JSON object on standard output. That report is checked against the
// entry's texts, then the disc image is read separately, so a page that merely claims success
// still fails. Missing browser tools skip the test.
struct Language {
    const char* code;
    const char* heading;
    const char* done;
};

class BurnPageInBrowser : public ::testing::TestWithParam<Language> {};

TEST_P(BurnPageInBrowser, BurnsADroppedFolderAndFollowsTheJob)
{
    if (::access("/usr/bin/chromium", X_OK) != 0 || ::access("/usr/bin/chromedriver", X_OK) != 0)
        GTEST_SKIP() << "no chromium or chromedriver (Debian packages chromium, chromium-driver)";
    TempDir dir("zorvel-burnpage");
    // Uses the interpreter that later runs the script, so a missing module skips the test here
    // instead of failing it there.
    if (runProgram({"/usr/bin/python3", "-c", "import selenium"}, dir).status != 0)
        GTEST_SKIP() << "no selenium for /usr/bin/python3 (Debian package python3-selenium)";

    DaemonProcess daemon(daemonWith({}, {{"insert", "/dev/sr0", "CD-R"}}));
    // Merges the pages into the daemon's existing directory; without overwrite_existing the copy
    // throws on a file already there.
    std::filesystem::copy(std::string(ZORVEL_SOURCE_DIR) + "/webroot", daemon.configDir(),
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
    dir.write("Urlaub/readme.txt", "a folder from the browser\n");
    dir.write("Urlaub/Fotos/Straße.txt", "street\n");
    dir.write("Urlaub/Fotos/tief/daten.bin", std::string(300000, 'z'));

    std::filesystem::create_directories(std::string(ZORVEL_BINARY_DIR) + "/test-output");
    const std::string url = "http://127.0.0.1:" + std::to_string(daemon.port()) + "/burn.html";
    Result run = runProgram({"/usr/bin/python3", std::string(ZORVEL_SOURCE_DIR) + "/tests/integration/burn_page.py",
                             url, dir.file("Urlaub"), GetParam().code, "3",
                             std::string(ZORVEL_BINARY_DIR) + "/test-output/burn-" + GetParam().code + ".png"},
                            dir);
    ASSERT_EQ(run.status, 0) << run.all();
    // Skips whatever was printed before the first brace. With exceptions off, malformed JSON gives
    // a discarded value, which the next assertion reports along with the output.
    nlohmann::json page = nlohmann::json::parse(run.out.substr(run.out.find('{')), nullptr, false);
    ASSERT_TRUE(page.is_object()) << run.out;

    EXPECT_EQ(page["heading"], GetParam().heading);
    std::vector<std::string> listed = page["listed"];
    // The page's order doesn't matter. Sorting is by byte, so "Fotos" comes before "readme.txt".
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, (std::vector<std::string>{"Urlaub/Fotos/Straße.txt", "Urlaub/Fotos/tief/daten.bin",
                                                "Urlaub/readme.txt"}));
    EXPECT_EQ(page["state"], "done") << page.dump(2) << daemon.output();
    EXPECT_EQ(page["fileProgress"], nlohmann::json({100, 100, 100}));
    EXPECT_EQ(page["bar"], 100);
    // Only the start must match: the state text may go on after "Done" or "Fertig".
    EXPECT_EQ(page["jobState"].get<std::string>().rfind(GetParam().done, 0), 0u) << page["jobState"];

    const std::string image = mediumPath(daemon);
    std::vector<std::string> files = isoFiles(image, dir);
    for (const char* path : {"/Urlaub/readme.txt", "/Urlaub/Fotos/Straße.txt", "/Urlaub/Fotos/tief/daten.bin"})
        EXPECT_NE(std::find(files.begin(), files.end(), path), files.end()) << path << "\n" << joined(files);
    EXPECT_EQ(isoRead(image, "/Urlaub/Fotos/Straße.txt", dir), "street\n");
}

// The lambda names the runs "en" and "de"; gtest needs these suffixes to be unique and free of
// punctuation.
INSTANTIATE_TEST_SUITE_P(Languages, BurnPageInBrowser,
                         ::testing::Values(Language{"en", "Burn a disc", "Done"},
                                           Language{"de", "Disc brennen", "Fertig"}),
                         [](const auto& info) { return std::string(info.param.code); });

}  // namespace

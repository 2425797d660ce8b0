/*
 * Checks the lines the shared Log writes: levels, topics, counted repetitions, length limits, the
 * prefix, and reopening after a rename. Most cases are entries of one table that set the level and
 * topics, run their steps and compare the whole file with time and thread cut off. The fixtures
 * give the one Log object their own settings and file before a test and take them away afterwards.
 * The reopening tests move on to a file inside logDir, because reopen looks there.
 */
#include "LangTestSupport.h"

#include "lang/Log.h"
#include "lang/Path.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <thread>

#include <unistd.h>

namespace {
// One call to the log. The level counts for the kind log alone and the topic for debug and
// debugText; run ignores them for the other kinds.
struct Step {
    enum Kind { log, request, verbose, debug, debugText } kind;
    int level;
    std::string text;
    const char* topic = "Topic";
};

struct Scenario {
    const char* name;
    // The highest level that is written. Requests count as level 3 and verbose lines as level 4. A
    // value of 9 also enables all topics, while 8 enables none.
    int logLevel;
    // The enabled topics, searched as plain text with case respected: "Process,Server::noDisc()"
    // enables Server too, as a part of it, but neither HTTPServer nor process.
    const char* debug;
    std::vector<Step> steps;
    // Lines of the file in order. Debug text keeps its newlines, so one step can fill two entries:
    // "x\ny" gives "L* x" and "y".
    std::vector<std::string> expected;
};

// The request, verbose and debug calls take a format, so the text goes through %s and a percent
// sign in it stays literal. The other two calls take a String.
void run(const Step& step) {
    Log& log = Log::get();
    switch (step.kind) {
    case Step::log:
        log.log(step.level, String(step.text));
        break;
    case Step::request:
        log.logRequest("%s", step.text.c_str());
        break;
    case Step::verbose:
        log.logVerbose("%s", step.text.c_str());
        break;
    case Step::debug:
        log.debug(step.topic, "%s", step.text.c_str());
        break;
    case Step::debugText:
        log.debugText(step.topic, String(step.text));
        break;
    }
}

// A text beyond the limit and the part of it that the formatted calls keep. The limit applies to
// the text alone: the level in front of it does not count towards the 1023.
const std::string long2000(2000, 'x');
const std::string cut1023(1023, 'x');
}  // namespace

// LogCapture already derives from testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would bring that base in a second time.
class LogLines : public LogCapture, public ::testing::WithParamInterface<Scenario> {};

TEST_P(LogLines, Written) {
    const Scenario& s = GetParam();
    // Changed after SetUp has handed the settings to the log; the new values have to apply from
    // the next line on.
    settings.logLevel = s.logLevel;
    settings.debug = s.debug;
    for (const Step& step : s.steps) {
        run(step);
    }
    // Read while the log is still open, so a line has to reach the file during the call that
    // writes it and not at close.
    EXPECT_EQ(lines(), s.expected);
}

// A repeated line is counted instead of written, and the count comes out before the next different
// line: a, a, a, b gives a, "repeated 2 times", b. The comparison uses the text after newline
// conversion and ignores the level, so a request can repeat a level 1 line. Debug lines and lines
// dropped by their level leave the count alone, while debugText takes part with topic and text
// joined, as in "Topic t". A count still pending at the end is not written.
INSTANTIATE_TEST_SUITE_P(
    Log, LogLines,
    ::testing::Values(
        Scenario{"newlineBecomesBr", 1, "",
                 {{Step::log, 1, "two\nwords"}, {Step::log, 1, "banner time\n"}},
                 {"L1 two<br>words", "L1 banner time<br>"}},
        Scenario{"threeIdenticalThenOther", 1, "",
                 {{Step::log, 1, "a"}, {Step::log, 1, "a"}, {Step::log, 1, "a"}, {Step::log, 1, "b"}},
                 {"L1 a", "repeated 2 times", "L1 b"}},
        Scenario{"singleRepetition", 1, "",
                 {{Step::log, 1, "a"}, {Step::log, 1, "a"}, {Step::log, 1, "b"}},
                 {"L1 a", "repeated 1 times", "L1 b"}},
        Scenario{"pendingCountNotWrittenAtTheEnd", 1, "", {{Step::log, 1, "a"}, {Step::log, 1, "a"}}, {"L1 a"}},
        Scenario{"repetitionIgnoresTheLevel", 3, "",
                 {{Step::log, 1, "a"}, {Step::log, 2, "a"}, {Step::request, 0, "a"}, {Step::log, 2, "b"}},
                 {"L1 a", "repeated 2 times", "L2 b"}},
        Scenario{"repetitionComparesAfterTheNewlineConversion", 1, "",
                 {{Step::log, 1, "a<br>b"}, {Step::log, 1, "a\nb"}, {Step::log, 1, "c"}},
                 {"L1 a<br>b", "repeated 1 times", "L1 c"}},
        Scenario{"debugLineBeforePendingRepetition", 1, "Topic",
                 {{Step::log, 1, "a"}, {Step::log, 1, "a"}, {Step::debug, 0, "d"}, {Step::log, 1, "b"}},
                 {"L1 a", "L* d", "repeated 1 times", "L1 b"}},
        Scenario{"debugLineDoesNotBreakARun", 1, "Topic",
                 {{Step::log, 1, "a"}, {Step::debug, 0, "a"}, {Step::log, 1, "a"}, {Step::log, 1, "b"}},
                 {"L1 a", "L* a", "repeated 1 times", "L1 b"}},
        Scenario{"debugKeepsNewlines", 1, "Topic", {{Step::debug, 0, "x\ny"}}, {"L* x", "y"}},
        Scenario{"filteredLineLeavesTheRunAlone", 1, "",
                 {{Step::log, 1, "a"}, {Step::log, 2, "b"}, {Step::log, 1, "a"}, {Step::log, 1, "c"}},
                 {"L1 a", "repeated 1 times", "L1 c"}},
        Scenario{"levelTwoDropsRequests", 2, "",
                 {{Step::log, 2, "two"}, {Step::log, 3, "three"}, {Step::request, 0, "req"}, {Step::verbose, 0, "verb"}},
                 {"L2 two"}},
        Scenario{"levelThreeWritesRequests", 3, "",
                 {{Step::request, 0, "req"}, {Step::verbose, 0, "verb"}, {Step::log, 4, "four"}}, {"L3 req"}},
        Scenario{"levelFourWritesVerbose", 4, "",
                 {{Step::request, 0, "req"}, {Step::verbose, 0, "verb"}, {Step::log, 5, "five"}},
                 {"L3 req", "L4 verb"}},
        Scenario{"requestConvertsNewlines", 3, "", {{Step::request, 0, "a\nb"}}, {"L3 a<br>b"}},
        Scenario{"requestCutAt1023", 3, "", {{Step::request, 0, long2000}}, {"L3 " + cut1023}},
        Scenario{"verboseCutAt1023", 4, "", {{Step::verbose, 0, long2000}}, {"L4 " + cut1023}},
        Scenario{"debugCutAt1023", 1, "Topic", {{Step::debug, 0, long2000}}, {"L* " + cut1023}},
        Scenario{"logKeepsLongTextWhole", 1, "", {{Step::log, 1, long2000}}, {"L1 " + long2000}},
        Scenario{"debugTextIsLevelNineWhatEverTheThreshold", 1, "Topic",
                 {{Step::debugText, 0, "line\none"}, {Step::debugText, 0, "off", "Other"}},
                 {"L9 Topic line<br>one"}},
        Scenario{"debugTextJoinsTheRepetition", 1, "Topic",
                 {{Step::log, 1, "Topic t"}, {Step::debugText, 0, "t"}, {Step::log, 1, "x"}},
                 {"L1 Topic t", "repeated 1 times", "L1 x"}},
        Scenario{"topicsAreSubstringsOfDebug", 1, "Process,Server::noDisc()",
                 {{Step::debug, 0, "p", "Process"},
                  {Step::debug, 0, "n", "Server::noDisc()"},
                  {Step::debug, 0, "s", "Server"},
                  {Step::debug, 0, "h", "HTTPServer"},
                  {Step::debug, 0, "c", "process"}},
                 {"L* p", "L* n", "L* s"}},
        Scenario{"levelEightEnablesNoTopic", 8, "",
                 {{Step::debug, 0, "d", "Process"}, {Step::debugText, 0, "t", "Process"}}, {}},
        Scenario{"levelNineEnablesEveryTopic", 9, "",
                 {{Step::debug, 0, "d", "Process"}, {Step::debugText, 0, "t", "StatusServer"}},
                 {"L* d", "L9 StatusServer t"}}),
    [](const ::testing::TestParamInfo<Scenario>& info) { return std::string(info.param.name); });

using LogFormat = LogCapture;

TEST_F(LogFormat, PrefixCarriesTimeThreadAndLevel) {
    // Together with the time taken after the last line, this encloses the moments at which the
    // lines can have been stamped.
    std::time_t before = std::time(nullptr);
    Log::get().log(1, "main");
    Log::get().log(1, "main");
    Log::get().log(1, "other");
    settings.debug = "T";
    Log::get().debug("T", "dbg %d", 5);
    int otherTid = 0;
    std::thread([&] {
        // The kernel's thread id, which is what the prefix shows, and not the value of
        // std::this_thread::get_id.
        otherTid = static_cast<int>(::gettid());
        Log::get().log(1, "from thread");
    }).join();
    std::time_t after = std::time(nullptr);

    std::vector<std::string> raw = readLines(file());
    // The lines are main, the repetition count, other, the debug line and the one from the thread.
    // The thread was joined, so it comes last and is complete.
    ASSERT_EQ(raw.size(), 5u);
    char tid[32];
    // Padded to five digits, so id 42 reads T00042; a longer id takes the room it needs, which is
    // why the expressions ask for five digits or more.
    std::snprintf(tid, sizeof tid, "T%05d", static_cast<int>(::gettid()));
    char otherTidText[32];
    std::snprintf(otherTidText, sizeof otherTidText, "T%05d", otherTid);
    const std::regex normal("^([0-9]{2})([0-9]{2})([0-9]{2}) (T[0-9]{5,}) (L[0-9*]) (.*)$");
    struct Expect {
        std::string tid;
        const char* level;
        const char* text;
    };
    const Expect expects[] = {{tid, "L1", "main"}, {tid, "L1", "other"}, {tid, "L*", "dbg 5"},
                              {otherTidText, "L1", "from thread"}};
    EXPECT_EQ(raw[1], "repeated 1 times");
    // The line at index 1 is left out because a repetition count has no prefix.
    std::vector<std::string> stamped = {raw[0], raw[2], raw[3], raw[4]};
    for (std::size_t i = 0; i < stamped.size(); ++i) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(stamped[i], m, normal)) << stamped[i];
        EXPECT_EQ(m[4].str(), expects[i].tid) << stamped[i];
        EXPECT_EQ(m[5].str(), expects[i].level) << stamped[i];
        EXPECT_EQ(m[6].str(), expects[i].text) << stamped[i];
        // The stamp as seconds since midnight: 013005 gives 3600 + 1800 + 5 = 5405.
        int seconds = std::stoi(m[1]) * 3600 + std::stoi(m[2]) * 60 + std::stoi(m[3]);
        bool inRange = false;
        // Converts each second of the interval to local time instead of comparing with its two
        // ends. This also holds across midnight, where 235959 is followed by 000000 and the later
        // stamp is the smaller number.
        for (std::time_t t = before; t <= after; ++t) {
            struct tm local;
            localtime_r(&t, &local);
            inRange = inRange || seconds == local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
        }
        EXPECT_TRUE(inRange) << stamped[i];
    }
    // Without this, a prefix that showed the same id for both threads could pass the checks above.
    EXPECT_NE(otherTid, static_cast<int>(::gettid()));
}

// The crash line (from a signal handler) has the normal prefix, written without the
// lock, and does not disturb the repetition count of the normal lines.
TEST_F(LogFormat, CrashLineHasTheNormalPrefix) {
    Log::get().log(1, "before");
    Log::get().writeCrashLine("sigSegvHandler: preparing for termination");
    std::vector<std::string> raw = readLines(file());
    ASSERT_EQ(raw.size(), 2u);
    char tid[32];
    std::snprintf(tid, sizeof tid, "T%05d", static_cast<int>(::gettid()));
    // The level is part of the expected text because writeCrashLine takes none and the log
    // supplies L1 itself.
    const std::regex crash("^([0-9]{2})([0-9]{2})([0-9]{2}) (T[0-9]{5,}) L1 sigSegvHandler: preparing for termination$");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(raw[1], m, crash)) << raw[1];
    EXPECT_EQ(m[4].str(), tid);
}

TEST_F(LogFormat, DroppedWithoutAFileAndNotRemembered) {
    Log::get().close();
    Log::get().log(1, "lost");
    settings.debug = "T";
    Log::get().debug("T", "lost too");
    // Lines held back while no file was open would now come out ahead of "kept" and show in the
    // comparison.
    Log::get().openFile(file());
    Log::get().log(1, "kept");
    EXPECT_EQ(lines(), std::vector<std::string>{"L1 kept"});
}

TEST_F(LogFormat, DefaultSettingsBeforeAnyAreGiven) {
    // Null makes the log fall back to its defaults, level 1 and no topics. TearDown does the same,
    // since the settings object goes with the fixture and the log must not go on using it.
    Log::get().setSettings(nullptr);
    EXPECT_EQ(Log::get().settings().logLevel, 1);
    EXPECT_TRUE(Log::get().settings().debug.isEmpty());
    Log::get().log(1, "one");
    Log::get().log(2, "two");
    Log::get().debug("String", "debug");
    EXPECT_FALSE(Log::get().isDebug("String"));
    EXPECT_EQ(lines(), std::vector<std::string>{"L1 one"});
}

TEST_F(LogFormat, StandardOutputIsNotReopened) {
    // Starts before the log is opened, so that what it writes to standard output lands in the
    // capture.
    testing::internal::CaptureStdout();
    Log::get().open(true);
    Log::get().log(1, "to stdout");
    Log::get().reopen();
    Log::get().requestReopen();
    // Written after a direct and a requested reopen, so it is found in the capture only if neither
    // has moved the log to a file.
    Log::get().log(1, "still stdout");
    Log::get().close();
    std::string out = testing::internal::GetCapturedStdout();
    // The space in front shows that something precedes the level, and the newline that the text
    // ends there.
    EXPECT_NE(out.find(" L1 to stdout\n"), std::string::npos) << out;
    EXPECT_NE(out.find(" L1 still stdout\n"), std::string::npos) << out;
}

// The file "log" in logDir, renamed away as log rotation does.
class LogReopen : public LogCapture {
protected:
    // The base class opens a file directly in the temporary folder, and open(false) then replaces
    // it with the one in logDir. That folder has to be created first, because the log does not
    // create it.
    void SetUp() override {
        LogCapture::SetUp();
        // The extra slashes must not matter: the tests expect the file at logs/log.
        settings.logDir = dir.path() + "/logs//";
        ASSERT_TRUE(Path(dir.file("logs")).mkdirs());
        Log::get().open(false);
    }
    // Unlike lines, it takes a name relative to the temporary folder, so a test can look at the
    // renamed and the new file side by side. A missing file gives an empty list.
    std::vector<std::string> linesOf(const std::string& name) const {
        std::vector<std::string> out;
        for (const std::string& line : readLines(dir.file(name))) {
            out.push_back(withoutStamp(line));
        }
        return out;
    }
};

TEST_F(LogReopen, ReopenContinuesOnAFreshFileAtTheCurrentLogDir) {
    Log::get().log(1, "before");
    // A rename does not affect a file that is already open, so the next line still goes to log.1
    // until reopen creates a new logs/log.
    ASSERT_EQ(std::rename((dir.file("logs/log")).c_str(), (dir.file("logs/log.1")).c_str()), 0);
    Log::get().log(1, "sigHupHandler: reopening the log file");
    Log::get().reopen();
    Log::get().log(1, "after");
    EXPECT_EQ(linesOf("logs/log.1"),
              (std::vector<std::string>{"L1 before", "L1 sigHupHandler: reopening the log file"}));
    EXPECT_EQ(linesOf("logs/log"), std::vector<std::string>{"L1 after"});

    ASSERT_TRUE(Path(dir.file("moved")).mkdirs());
    // Reopen takes the folder from the settings as they are now, so this change moves the log
    // without a new call of open.
    settings.logDir = dir.file("moved");
    Log::get().reopen();
    Log::get().log(1, "moved");
    EXPECT_EQ(linesOf("moved/log"), std::vector<std::string>{"L1 moved"});
}

TEST_F(LogReopen, RequestedReopenHappensWithTheNextLine) {
    Log::get().log(1, "a");
    // Repeats the line before, so one repetition is pending when the file is renamed.
    Log::get().log(1, "a");
    ASSERT_EQ(std::rename((dir.file("logs/log")).c_str(), (dir.file("logs/log.1")).c_str()), 0);
    Log::get().requestReopen();
    Log::get().log(1, "b");
    EXPECT_EQ(linesOf("logs/log.1"), std::vector<std::string>{"L1 a"});
    // The pending count goes with the next line, into the new file.
    EXPECT_EQ(linesOf("logs/log"), (std::vector<std::string>{"repeated 1 times", "L1 b"}));
}

TEST_F(LogReopen, UnopenableFileDropsLinesUntilAReopenSucceeds) {
    // The folder does not exist, so the reopen cannot open its file and the log is left without
    // one.
    settings.logDir = dir.file("absent");
    Log::get().reopen();
    Log::get().log(1, "dropped");
    ASSERT_TRUE(Path(dir.file("absent")).mkdirs());
    Log::get().reopen();
    // The same text as the lost line on purpose: had that one been remembered, this would count as
    // its repetition and not be written.
    Log::get().log(1, "dropped");
    EXPECT_EQ(linesOf("absent/log"), std::vector<std::string>{"L1 dropped"});
}

TEST_F(LogReopen, ConcurrentLinesAndReopensNeitherDeadlockNorTearLines) {
    constexpr int writers = 4;
    constexpr int perWriter = 500;
    std::atomic<bool> writing{true};
    std::vector<std::thread> threads;
    for (int w = 0; w < writers; ++w) {
        threads.emplace_back([w] {
            for (int i = 0; i < perWriter; ++i) {
                // Writer and line number make every text different, so no two lines can be merged
                // into a repetition count and the total stays predictable.
                Log::get().log(1, emptyString.append("writer ").append(w).append(" line ").append(i));
            }
        });
    }
    // Reopens through both ways as fast as it can while the writers run. The name stays the same,
    // so each reopen has to append; truncating the file would lose lines already written.
    std::thread reopener([&] {
        while (writing.load()) {
            Log::get().reopen();
            Log::get().requestReopen();
        }
    });
    // The writers are joined before the flag is cleared, so reopening goes on for as long as lines
    // are being written.
    for (std::thread& t : threads) {
        t.join();
    }
    writing = false;
    reopener.join();
    std::vector<std::string> got = linesOf("logs/log");
    // Four writers with 500 lines each make 2000: a lower number means lost lines, a higher one
    // torn lines.
    EXPECT_EQ(got.size(), static_cast<std::size_t>(writers * perWriter));
    const std::regex shape("L1 writer [0-9] line [0-9]+");
    for (const std::string& line : got) {
        // regex_match has to cover the whole line, so two lines run together or a fragment of one
        // would fail here even if the count were right.
        ASSERT_TRUE(std::regex_match(line, shape)) << line;
    }
}

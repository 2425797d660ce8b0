#pragma once

// An engine job with an open spool session, on the scripted drive of
// DriveTestHarness, plus recording stand-ins for the other tools a burn runs.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "DriveTestHarness.h"
#include "lang/Exception.h"
#include "spool/Session.h"
#include "spool/Store.h"

namespace burnbench {

// Records its command line, prints out/<tool>[.<run>] and exits with the code beside
// it. The image maker prints its messages on standard error, as mkisofs does.
inline const char* const recordingTool = R"SH(#!/bin/sh
d='@DIR@'
t=$(basename "$0")
echo "$t $*" >> "$d/calls"
n=$(cat "$d/count.$t" 2>/dev/null || echo 0)
n=$((n + 1))
echo $n > "$d/count.$t"
[ "$t" = mkisofs ] && exec 1>&2
f="$d/out/$t.$n"
[ -e "$f" ] || [ -e "$f.exit" ] || f="$d/out/$t"
[ -e "$f" ] && cat "$f"
code=0
[ -e "$f.exit" ] && code=$(cat "$f.exit")
exit $code
)SH";

class Bench : public drive::Harness {
protected:
    // Installs the recording stand-ins under bin/ (before start()).
    void installTools(const std::vector<std::string>& tools)
    {
        for (const std::string& tool : tools) {
            std::string script = recordingTool;
            script.replace(script.find("@DIR@"), 5, dir.path());
            dir.write("bin/" + tool, script, 0755);
        }
    }

    void TearDown() override
    {
        job.session = nullptr;
        session.reset();
        Harness::TearDown();
        store.reset();
    }

    // Opens a fresh spool session for the job; returns its folder.
    std::string openSession()
    {
        job.session = nullptr;
        session.reset();
        store = std::make_unique<Store>([this] {
            StoreSettings settings;
            settings.spoolDir = dir.file("spool");
            settings.maxOpenSessions = 2;
            settings.reservedMBytes = 0;
            return settings;
        });
        WaitClient owner;
        owner.connectionNumber = job.connectionNumber;
        session = store->createSession(owner, "anna", "disc", true);
        job.session = session.get();
        return session->directory().str();
    }

    // A track in the open session: a folder with a file, or a file.
    std::string addTrack(const std::string& name, bool folder)
    {
        std::string path = session->directory().str() + "/" + name;
        std::string relative = path.substr(dir.path().size() + 1);
        if (folder)
            dir.write(relative + "/docs/a.txt", "text");
        else
            dir.write(relative, "track");
        return path;
    }

    std::unique_ptr<Store> store;
    std::unique_ptr<Session> session;
};

}  // namespace burnbench

#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "io/WaitQueue.h"
#include "lang/Exception.h"
#include "spool/Store.h"
#include "support/TempDir.h"
#include "support/ThrownMessage.h"
#include "support/WaitFor.h"

namespace spooltest {

namespace fs = std::filesystem;

inline void writeText(const fs::path& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// A session directory as an earlier run of the daemon left it.
inline void makeSessionDir(const fs::path& dir, const std::string& info, time_t mtime = 0)
{
    fs::create_directories(dir);
    writeText(dir / "Zorvel.info", info);
    if (mtime != 0) {
        struct utimbuf times {mtime, mtime};
        ::utime(dir.c_str(), &times);
    }
}

// A protocol connection as the queue sees it: it records its hints and cancels its
// wait when the test says so.
class FakeClient {
public:
    explicit FakeClient(int number) : number_(number) {}

    WaitClient waitClient()
    {
        WaitClient client;
        client.connectionNumber = number_;
        client.inputReadable = [this](int timeoutMs) {
            std::unique_lock<std::mutex> lock(mutex_);
            return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return cancel_; });
        };
        client.rankChanged = [this](int rank) {
            std::lock_guard<std::mutex> lock(mutex_);
            hints_.push_back("rank " + std::to_string(rank));
        };
        return client;
    }

    void sendInput()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        cancel_ = true;
        changed_.notify_all();
    }

    std::vector<std::string> hints()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return hints_;
    }

    int number() const { return number_; }

private:
    const int number_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool cancel_ = false;
    std::vector<std::string> hints_;
};

// A real spool folder of its own and a store on it, with settings a test may change
// before it builds the store (and, for the values read anew, afterwards).
class SpoolTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = tmp.path();
        spool = root / "spool";
        fs::create_directories(spool);
        settings.spoolDir = spool.string();
        settings.maxOpenSessions = 2;
        settings.maxOpenConnections = 3;
        settings.maxMBytesInSpoolDir = 1600;
        settings.maxMBytesPerSession = 800;
        settings.reservedMBytes = 0;
        settings.imageOnTheFly = true;
        settings.writerNeedsDisk = [this] { return writerBusy.load(); };
    }

    Store& makeStore()
    {
        store = std::make_unique<Store>([this] {
            std::lock_guard<std::mutex> lock(settingsLock);
            return settings;
        });
        store->sessionQueue().setPollInterval(std::chrono::milliseconds(10));
        store->setWriterPollInterval(std::chrono::milliseconds(10));
        return *store;
    }

    std::unique_ptr<Session> open(int connection, const char* user, const char* id, bool replace = false)
    {
        FakeClient client(connection);
        return store->createSession(client.waitClient(), user, id, replace);
    }

    TempDir tmp{"spooltest"};
    fs::path root;
    fs::path spool;
    std::mutex settingsLock;
    StoreSettings settings;
    // What the store is told of the writers: one needs the disk for itself.
    std::atomic<bool> writerBusy{false};
    std::unique_ptr<Store> store;
};

}  // namespace spooltest

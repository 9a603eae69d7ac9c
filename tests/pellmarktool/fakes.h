// Stand-ins for the operating-system facilities, and a scratch folder.
#pragma once

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "pellmarktool/PellmarkTool.h"
#include "platform/file.h"
#include "tests/support/captured.h"
#include "tests/support/scratch.h"

namespace kit::pellmarktool::test {

// Records every call on the store; each call answers as told.
class FakeStore : public kit::ConfigStore {
  public:
    // There is one flag per store call, each defaulting to success; tests clear flags to reach the
    // failure paths.
    struct Answers {
        bool lock = true, setComputerName = true, setLocalHostName = true, commit = true,
             apply = true, unlock = true;
    };
    // calls must outlive the store. FakeSystem passes its own storeCalls, so every store it opens
    // appends to that one list.
    FakeStore(std::vector<std::string>& calls, Answers answers)
        : calls_(calls), answers_(answers) {}
    // A waiting lock is recorded as "lock(wait)", so tests can tell it from a lock that does not
    // wait.
    bool lock(bool wait) override {
        calls_.push_back(wait ? "lock(wait)" : "lock");
        return answers_.lock;
    }
    bool setComputerName(const std::string& name) override {
        calls_.push_back("setComputerName(" + name + ")");
        return answers_.setComputerName;
    }
    bool setLocalHostName(const std::string& name) override {
        calls_.push_back("setLocalHostName(" + name + ")");
        return answers_.setLocalHostName;
    }
    bool commitChanges() override {
        calls_.push_back("commit");
        return answers_.commit;
    }
    bool applyChanges() override {
        calls_.push_back("apply");
        return answers_.apply;
    }
    bool unlock() override {
        calls_.push_back("unlock");
        return answers_.unlock;
    }

  private:
    // This is a reference to the owner's vector, not a vector the store owns.
    std::vector<std::string>& calls_;
    // It is copied when the store is made, so a later change to FakeSystem::answers affects only
    // stores opened after it.
    Answers answers_;
};

class FakeSystem : public System {
  public:
    // One interface line carrying a hardware address; tests set this to empty to run on a machine
    // with no address.
    std::string listing = "\tether 00:11:22:aa:bb:cc \n";
    std::string registry;
    std::map<std::string, std::string> documents;  // by URL
    // Every URL asked for is kept in order, including the ones that failed.
    std::vector<std::string> fetched;
    std::vector<std::string> logs;
    std::vector<std::string> storeCalls;
    std::vector<std::string> clients;
    FakeStore::Answers answers;

    std::string interfaceListing() override { return listing; }
    std::string registryListing() override { return registry; }
    // A URL absent from documents fails with "HTTP status 404". Otherwise the whole document goes
    // to fd in a single write, and a short write counts as a failure.
    bool fetch(const std::string& url, int fd, std::string* error) override {
        fetched.push_back(url);
        const auto it = documents.find(url);
        if (it == documents.end()) {
            *error = "HTTP status 404";
            return false;
        }
        return ::write(fd, it->second.data(), it->second.size()) ==
               static_cast<ssize_t>(it->second.size());
    }
    // Each call records the client name and returns a new store that shares storeCalls.
    std::unique_ptr<kit::ConfigStore> openStore(const std::string& client) override {
        clients.push_back(client);
        return std::make_unique<FakeStore>(storeCalls, answers);
    }
    void systemLog(std::string_view line) override { logs.emplace_back(line); }
    // The whole message, newlines included, becomes one entry, which the debug test counts on.
    void systemLogLines(std::string_view message) override { logs.emplace_back(message); }
    // The documents the runs were done with, kept as they were read.
    std::vector<kit::plist::Value> handedOver;
    void handOver(kit::plist::Value document) override {
        handedOver.push_back(std::move(document));
    }
};

using Captured = kit_test::Captured;

// A scratch folder that also knows where the tool's files lie in it.
class Scratch : public kit_test::ScratchFolder {
  public:
    // Every path lies under the scratch folder, so runs do not touch the machine's real files.
    Paths paths() const {
        Paths p;
        p.pmkPrefFile = *this / "Library/Preferences/com.tarnwick.pellmark.plist";
        p.ardPrefFile = *this / "Library/Preferences/com.apple.RemoteDesktop.plist";
        p.localFile = *this / "Library/Preferences/com.tarnwick.pellmark.pmk";
        p.cacheFile = *this / "Library/Caches/com.tarnwick.cachedsettings.pmk";
        p.tmpFolder = *this / "tmp";
        p.runLock = *this / "run/lock/PellmarkTool.run.lock";
        return p;
    }
};

inline void writeText(const std::string& path, const std::string& text) {
    kit::writeFileAtomically(path, text);
}

// Sets the modification time to `days` days before now.
inline void ageFile(const std::string& path, double days) {
    // Access and modification times are both set to the same instant, cut to whole seconds; with
    // days = 1 the file looks 86400 seconds old. The utimes result is not checked.
    struct timeval now {};
    gettimeofday(&now, nullptr);
    const double when = static_cast<double>(now.tv_sec) - days * 86400.0;
    struct timeval times[2];
    times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(when);
    times[0].tv_usec = times[1].tv_usec = 0;
    utimes(path.c_str(), times);
}

inline double ageInSeconds(const std::string& path) {
    struct stat st {};
    // -1 marks a file that cannot be stat-ed, so a missing file cannot pass for a new one.
    if (stat(path.c_str(), &st) != 0) return -1;
    return static_cast<double>(time(nullptr) - st.st_mtime);
}

// Lines of a captured output.
inline std::vector<std::string> lines(const std::string& text) {
    // A final line without a newline is still kept, and a trailing newline adds no empty line;
    // empty text gives an empty vector.
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

}  // namespace kit::pellmarktool::test

/*
 * Tests the mdnsService publisher against a fake back end that writes everything it is asked to do
 * into one shared Record. FakeBackend hands out FakeService objects that count publish, stop and
 * TXT calls. It also keeps the refresh callback of the timer it makes, so a test runs a refresh by
 * calling Record::timerFire instead of waiting. Each test gets a fresh temporary folder for the
 * status log. It publishes, rewrites the log, fires the timer, then checks the decoded last TXT
 * record or the lines captured from stderr. TearDown drops the publisher before deleting the
 * folder.
 */
#include <avahi-common/simple-watch.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <new>

#include "bonjour/avahi_publisher.h"
#include "bonjour/mdns.h"

namespace kit {
namespace {

// What the fake back end saw; shared with the services and timers it makes.
struct Record {
    // The arguments of one makeService call, kept in call order in `made`.
    struct Made {
        std::string domain, type, name;
        int port;
    };
    std::vector<Made> made;
    int publishes = 0, stops = 0, destroyed = 0;
    std::vector<std::string> records;  // every setTXTRecordData
    // The delegate last handed to a service; tests compare it with the publisher itself.
    PublisherDelegate* delegate = nullptr;
    // The FakeService alive now, so tests can pass it back into the delegate callbacks as if the
    // back end had called them.
    PublishedService* current = nullptr;
    // Callback of the latest timer; calling it runs one refresh at once on the test's own thread.
    std::function<void()> timerFire;
    double timerInterval = 0;
    int timers = 0;
};

// Records each call in the shared Record; setTXTRecordData never refuses and keeps every record it
// is given.
class FakeService : public PublishedService {
  public:
    explicit FakeService(Record& r) : r_(r) { r_.current = this; }
    ~FakeService() override {
        ++r_.destroyed;
        // Clears `current` only if it still points here, so a newer service is not forgotten when
        // an older one is destroyed.
        if (r_.current == this) r_.current = nullptr;
    }
    void setDelegate(PublisherDelegate* d) override { r_.delegate = d; }
    void publish() override { ++r_.publishes; }
    void stop() override { ++r_.stops; }
    bool setTXTRecordData(const std::string& record) override {
        r_.records.push_back(record);
        return true;
    }

  private:
    Record& r_;
};

// Never fires by itself; refreshes happen only when a test calls Record::timerFire.
class FakeTimer : public RepeatingTimer {};

// Makes FakeServices and FakeTimers bound to the same Record, logging each request it gets.
class FakeBackend : public PublisherBackend {
  public:
    explicit FakeBackend(Record& r) : r_(r) {}
    std::unique_ptr<PublishedService> makeService(const std::string& domain,
                                                  const std::string& type, const std::string& name,
                                                  int port) override {
        r_.made.push_back({domain, type, name, port});
        return std::make_unique<FakeService>(r_);
    }
    std::unique_ptr<RepeatingTimer> makeTimer(double interval,
                                              std::function<void()> fire) override {
        ++r_.timers;
        r_.timerInterval = interval;
        r_.timerFire = std::move(fire);
        return std::make_unique<FakeTimer>();
    }

  private:
    Record& r_;
};

// Counts overlapping matches, because each search resumes one byte after the last hit. For
// example, "aaa" with "aa" finds 0, then 1, then npos, giving 2.
size_t occurrences(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// Three distinct valid key names, the count the publisher insists on.
const std::vector<std::string> kKeys{"K1", "K2", "K3"};

class Publisher : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp replaces the Xs in place, so each test gets its own folder.
        char name[] = "/tmp/kit-publisher.XXXXXX";
        folder = mkdtemp(name);
        // The log file itself is not created here; a test that needs it missing just never calls
        // writeLog.
        log = folder + "/status.log";
        publisher = std::make_unique<mdnsService>(std::make_unique<FakeBackend>(r));
    }
    void TearDown() override {
        // The publisher, and with it its service and timer, goes before the folder it reads from.
        publisher.reset();
        std::system(("rm -rf " + folder).c_str());
    }
    void writeLog(const std::string& bytes) {
        // Truncates each time, so the file holds exactly `bytes` and nothing from an earlier
        // write.
        std::ofstream(log, std::ios::binary | std::ios::trunc) << bytes;
    }
    // The defaults are the values the first test expects to reach makeService.
    bool publish(int32_t port = 548, const std::vector<std::string>& keys = kKeys) {
        return publisher->publishNewService("_kit._tcp", "local.", "Lab 12", port, log, keys);
    }
    // The TXT record last set, decoded.
    std::map<std::string, std::string> lastTXT() {
        // Fails the test if nothing was set, and returns an empty map rather than reading back()
        // of an empty vector.
        EXPECT_FALSE(r.records.empty());
        return r.records.empty() ? std::map<std::string, std::string>{}
                                 : *dictionaryFromTXTRecordData(r.records.back());
    }

    Record r;
    std::string folder, log;
    std::unique_ptr<mdnsService> publisher;
};

TEST_F(Publisher, PublishesAsGivenAndStartsTheTimerForAReadableFile) {
    writeLog("A,B,C\n");
    EXPECT_TRUE(publish());
    ASSERT_EQ(1u, r.made.size());
    EXPECT_EQ("local.", r.made[0].domain);
    EXPECT_EQ("_kit._tcp", r.made[0].type);
    EXPECT_EQ("Lab 12", r.made[0].name);
    EXPECT_EQ(548, r.made[0].port);
    // The publisher registers itself as the service's delegate.
    EXPECT_EQ(publisher.get(), r.delegate);
    EXPECT_EQ(1, r.publishes);
    EXPECT_EQ(1, r.timers);
    // The refresh interval is six seconds.
    EXPECT_EQ(6.0, r.timerInterval);
    // Asking to publish does not count as published; only netServiceWillPublish sets it, as a
    // later test shows.
    EXPECT_FALSE(publisher->serviceDidPublish());
    r.timerFire();
    const std::map<std::string, std::string> expected{{"K1", "A"}, {"K2", "B"}, {"K3", "C"}};
    EXPECT_EQ(expected, lastTXT());
}

// An empty log path still publishes but starts no timer, so nothing ever refreshes the TXT record.
TEST_F(Publisher, NoTimerWithoutAPath) {
    EXPECT_TRUE(publisher->publishNewService("_kit._tcp", "", "x", 1, "", kKeys));
    EXPECT_EQ(0, r.timers);
    EXPECT_EQ(1, r.publishes);
}

TEST_F(Publisher, FileMadeAfterTheStartIsWaitedForAndRead) {
    testing::internal::CaptureStderr();
    ASSERT_TRUE(publish());
    ASSERT_EQ(1, r.timers);
    // The two fires while the file is missing must log the problem once between them.
    r.timerFire();
    r.timerFire();
    writeLog("A,B,C\n");
    r.timerFire();
    r.timerFire();
    const std::string err = testing::internal::GetCapturedStderr();
    const std::map<std::string, std::string> expected{{"K1", "A"}, {"K2", "B"}, {"K3", "C"}};
    EXPECT_EQ(expected, lastTXT());
    // One record for each of the two fires after the file appeared; the two before it set none.
    EXPECT_EQ(2u, r.records.size());  // nothing set while it was missing
    EXPECT_EQ(1u, occurrences(err, log + " is unreadable! (No such file or directory)\n")) << err;
    EXPECT_EQ(1u, occurrences(err, log + " is readable again.\n")) << err;
    // Exactly two lines in all, so the second missing-file fire stays silent.
    EXPECT_EQ(2, std::count(err.begin(), err.end(), '\n')) << err;
}

// Only the last complete line counts: with a second line still unterminated, the first is used.
// Fields are split on commas and kept byte for byte, including spaces and a trailing \r. Missing
// fields become empty, extra fields are dropped, and an empty last line empties all three values.
TEST_F(Publisher, RefreshFollowsTheLogFile) {
    const struct {
        std::string file;
        std::map<std::string, std::string> txt;
    } cases[] = {
        {"A,B,C\n", {{"K1", "A"}, {"K2", "B"}, {"K3", "C"}}},
        {"A,B,C\nD,E,F", {{"K1", "A"}, {"K2", "B"}, {"K3", "C"}}},
        {"A,B,C\n\n", {{"K1", ""}, {"K2", ""}, {"K3", ""}}},
        {"A\n", {{"K1", "A"}, {"K2", ""}, {"K3", ""}}},
        {"1,2,3,4,5\n", {{"K1", "1"}, {"K2", "2"}, {"K3", "3"}}},
        {"a,b,c\r\n", {{"K1", "a"}, {"K2", "b"}, {"K3", "c\r"}}},
        {" a , b ,c \n", {{"K1", " a "}, {"K2", " b "}, {"K3", "c "}}},
        {",,\n", {{"K1", ""}, {"K2", ""}, {"K3", ""}}},
    };
    // A readable file at the start, so each case below changes an existing record.
    writeLog("start\n");
    ASSERT_TRUE(publish());
    for (const auto& c : cases) {
        writeLog(c.file);
        r.timerFire();
        EXPECT_EQ(c.txt, lastTXT()) << "file: " << c.file;
    }
}

// Neither an empty file nor a line without a feed gives a complete line, so no record is set.
TEST_F(Publisher, FileWithoutAFeedChangesNothing) {
    writeLog("");
    ASSERT_TRUE(publish());
    r.timerFire();
    writeLog("one line still being written");
    r.timerFire();
    EXPECT_TRUE(r.records.empty());
}

// Every step fires twice, and only a change of reason logs. The sparse 1 GiB file fails for the
// same reason as the 70000-byte line before it, so it logs nothing new.
TEST_F(Publisher, EachLogProblemIsReportedOnceWithItsReason) {
    writeLog("A,B,C\n");
    ASSERT_TRUE(publish());
    r.timerFire();
    const std::string tooLong =
        log + " has no complete line within its last 65536 bytes; the TXT record is left as it is.";
    // Each step: the file's state, then the lines that two refreshes log.
    const struct {
        std::function<void()> make;
        std::string logged;
    } steps[] = {
        {[&] { unlink(log.c_str()); }, log + " is unreadable! (No such file or directory)\n"},
        {[&] { mkdir(log.c_str(), 0700); }, log + " is unreadable! (Is a directory)\n"},
        {[&] {
             // Removes the directory left by the step before so the file can be written again.
             rmdir(log.c_str());
             writeLog("A,B,C\n" + std::string(70000, 'x') + "\n");
         },
         tooLong + "\n"},
        {[&] { ASSERT_EQ(0, truncate(log.c_str(), off_t{1} << 30)); }, ""},  // still no line
        {[&] { writeLog("X,Y,Z\n"); }, log + " is readable again.\n"},
    };
    for (const auto& step : steps) {
        step.make();
        testing::internal::CaptureStderr();
        r.timerFire();
        r.timerFire();
        const std::string err = testing::internal::GetCapturedStderr();
        // Drops everything up to and including "] " so only the message is compared.
        EXPECT_EQ(step.logged, err.empty() ? "" : err.substr(err.find("] ") + 2)) << err;
    }
    // One record from the first good fire, two from the X,Y,Z fires, none in between.
    ASSERT_EQ(3u, r.records.size());  // the record kept through every problem
    EXPECT_EQ("A", dictionaryFromTXTRecordData(r.records[0])->at("K1"));
    EXPECT_EQ("X", lastTXT()["K1"]);
}

// Every refusal logs one line with its reason, and nothing is made or timed.
TEST_F(Publisher, RefusesKeyListsOfOtherThanThreeValidNames) {
    writeLog("A,B,C\n");
    const struct {
        std::vector<std::string> keys;
        std::string reason;
    } cases[] = {
        {{"K1", "K2"}, "2 TXT key names given, exactly 3 are needed."},
        {{"a", "", "b", "", "c"}, "5 TXT key names given"},
        {{}, "0 TXT key names given"},
        {{"K1", "", "K3"}, "the TXT key name \"\" is empty"},
        {{"K1", "a=b", "K3"}, "the TXT key name \"a=b\" is empty, too long or holds \"=\"."},
        {{"K", "K", "K"}, "the TXT key name \"K\" is given more than once."},
        {{"K1", "K2", "K1"}, "the TXT key name \"K1\" is given more than once."},
        // A name from the command line cannot forge a log line of its own.
        {{"K1", "a\n=b", "K3"}, "the TXT key name \"a\\n=b\" is empty"},
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStderr();
        // Each key list fails before any service exists, even though the log is readable.
        EXPECT_FALSE(publish(548, c.keys));
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(std::string::npos, err.find("] Not publishing Lab 12: " + c.reason)) << err;
        EXPECT_EQ(1, std::count(err.begin(), err.end(), '\n')) << err;
    }
    // The refused key lists never got as far as the back end.
    EXPECT_TRUE(r.made.empty());
    EXPECT_EQ(0, r.timers);
}

TEST_F(Publisher, PortOutsideItsRangeFailsAsBadArgument) {
    // Every port outside 0 through 65535 fails with the -72004 error dictionary, before any
    // service is made.
    for (int32_t port : {-5, 70000, 65536, INT32_MIN}) {
        testing::internal::CaptureStderr();
        EXPECT_FALSE(publish(port));
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(std::string::npos,
                  err.find("An error occurred that caused the publishing of an mDNS service to "
                           "fail.\n{\n    NSNetServicesErrorCode = -72004;"))
            << err;
        EXPECT_EQ(nullptr, publisher->currentService());
    }
    EXPECT_EQ(0, r.publishes);
    EXPECT_EQ(0, r.timers);
    // The range ends are accepted.
    EXPECT_TRUE(publish(65535));
    EXPECT_TRUE(publish(0));
}

TEST_F(Publisher, CollisionLogsOnlyItsLineAndKeepsDidPublish) {
    ASSERT_TRUE(publish());
    // Marks the service as about to publish, which sets serviceDidPublish.
    publisher->netServiceWillPublish(*r.current);
    EXPECT_TRUE(publisher->serviceDidPublish());
    testing::internal::CaptureStderr();
    // A collision logs one line of its own, releases the service and leaves serviceDidPublish set.
    publisher->netServiceDidNotPublish(*r.current,
                                       {kNetServicesCollisionError, "Local name collision"});
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos,
              err.find("] A name collision occurred. A service is already running with that "
                       "name someplace else.\n"));
    EXPECT_EQ(1u, std::count(err.begin(), err.end(), '\n'));
    EXPECT_TRUE(publisher->serviceDidPublish());
    EXPECT_EQ(nullptr, publisher->currentService());
    // The service is destroyed exactly once.
    EXPECT_EQ(1, r.destroyed);
}

TEST_F(Publisher, OtherFailureLogsTheErrorDictionary) {
    ASSERT_TRUE(publish());
    testing::internal::CaptureStderr();
    // Any error other than a collision logs the whole error dictionary, code and domain.
    publisher->netServiceDidNotPublish(*r.current, {kNetServicesUnknownError, ""});
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos,
              err.find("] An error occurred that caused the publishing of an mDNS service to "
                       "fail.\n{\n    NSNetServicesErrorCode = -72000;\n    "
                       "NSNetServicesErrorDomain = 10;\n}\n"))
        << err;
    // With the failed service gone, no TXT data can be set.
    EXPECT_FALSE(publisher->setTXTData({{"K1", "A"}}));
}

TEST_F(Publisher, PublishedServiceIsLogged) {
    // The name carries an ESC byte; the log shows it escaped as \x1b, so the terminal sequence is
    // never sent.
    ASSERT_TRUE(
        publisher->publishNewService("_kit._tcp", "local.", "Lab\x1b[2J 12", 548, log, kKeys));
    testing::internal::CaptureStderr();
    publisher->netServiceWillPublish(*r.current);
    publisher->netServiceDidPublish(*r.current);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos,
              err.find("] Published Lab\\x1b[2J 12 (_kit._tcp in local., port 548).\n"))
        << err;
    // Will-publish and did-publish together log one line.
    EXPECT_EQ(1, std::count(err.begin(), err.end(), '\n')) << err;
}

TEST_F(Publisher, StopThenDidStopReleasesTheServiceOnce) {
    ASSERT_TRUE(publish());
    // Kept here because stopService clears `current` when it destroys the service.
    PublishedService* service = r.current;
    publisher->stopService();
    EXPECT_EQ(1, r.stops);
    EXPECT_EQ(1, r.destroyed);
    // A late callback: with nothing left to drop, no second destroy happens.
    publisher->netServiceDidStop(*service);  // late callback: nothing left to drop
    EXPECT_EQ(1, r.destroyed);
    EXPECT_EQ(nullptr, publisher->currentService());
}

// After stopService the timer still runs. A refresh reads the file and reports its problems, but
// has no service to set a record on.
TEST_F(Publisher, RefreshWithoutServiceStillReadsTheFile) {
    writeLog("A,B,C\n");
    ASSERT_TRUE(publish());
    publisher->stopService();
    unlink(log.c_str());
    testing::internal::CaptureStderr();
    r.timerFire();
    EXPECT_NE(std::string::npos,
              testing::internal::GetCapturedStderr().find("is unreadable! (No such file"));
    // Nothing was fired before the stop and nothing can be set after it.
    EXPECT_TRUE(r.records.empty());
}

// A 300-byte value is cut to 252 bytes, since "K2=" takes 3 of the 255 bytes a TXT string may
// hold. The cut is logged once until the value changes.
TEST_F(Publisher, OverlongValueIsCutAndReportedOncePerChange) {
    const std::string longValue(300, 'v');
    writeLog("A," + longValue + ",C\n");
    ASSERT_TRUE(publish());
    testing::internal::CaptureStderr();
    r.timerFire();
    // The second fire sets the same cut record again but logs nothing.
    r.timerFire();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(1u, std::count(err.begin(), err.end(), '\n')) << err;
    EXPECT_NE(std::string::npos, err.find("The TXT value of K2 is longer than")) << err;
    EXPECT_EQ(std::string(252, 'v'), lastTXT()["K2"]);
    EXPECT_EQ(2u, r.records.size());

    // One byte longer: still cut to the same 252 bytes, but a new value, so it is logged again.
    writeLog("A," + longValue + "w,C\n");  // a change: reported again
    testing::internal::CaptureStderr();
    r.timerFire();
    err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(1u, std::count(err.begin(), err.end(), '\n')) << err;
}

// Uses the real Avahi back end with a zero interval, so each poll iteration can run the timer.
// Runs 1–3 and 5 throw. Only the first failure of each failing streak logs, which gives two lines.
// The 100-iteration bound ends the loop even if the timer stops.
TEST(RepeatingTimer, FailedRunIsLoggedOnceWhileItFailsAndTheTimerGoesOn) {
    AvahiSimplePoll* poll = avahi_simple_poll_new();
    ASSERT_NE(nullptr, poll);
    auto backend = std::make_unique<avahi::AvahiPublisherBackend>(avahi_simple_poll_get(poll));
    int runs = 0;
    auto timer = backend->makeTimer(0.0, [&runs] {
        ++runs;
        // Run 4 succeeds and ends the first streak, so run 5's failure logs again.
        if (runs <= 3 || runs == 5) throw std::bad_alloc();
    });
    testing::internal::CaptureStderr();
    for (int i = 0; i < 100 && runs < 6; ++i) avahi_simple_poll_iterate(poll, 100);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(6, runs);
    EXPECT_EQ(2u, occurrences(err,
                              "] A timed refresh failed (std::bad_alloc); it runs again in 0 "
                              "seconds.\n"))
        << err;
    EXPECT_EQ(2, std::count(err.begin(), err.end(), '\n')) << err;
    // The timer and back end are released before the poll they were created on is freed.
    timer.reset();
    backend.reset();
    avahi_simple_poll_free(poll);
}

}  // namespace
}  // namespace kit

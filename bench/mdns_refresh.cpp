// CPU time of one TXT refresh of mdnsService: a log of LOG_BYTES bytes whose
// last lines are short. Prints the microseconds per refresh.
//   mdns_refresh LOGFILE REFRESHES
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "bonjour/mdns.h"

namespace {

// The back end's part costs the same for every log size: left out.
class NullService : public kit::PublishedService {
  public:
    void setDelegate(kit::PublisherDelegate*) override {}
    void publish() override {}
    void stop() override {}
    bool setTXTRecordData(const std::string& record) override { return !record.empty(); }
};

class NullTimer : public kit::RepeatingTimer {};

class NullBackend : public kit::PublisherBackend {
  public:
    std::unique_ptr<kit::PublishedService> makeService(const std::string&, const std::string&,
                                                       const std::string&, int) override {
        return std::make_unique<NullService>();
    }
    std::unique_ptr<kit::RepeatingTimer> makeTimer(double, std::function<void()>) override {
        return std::make_unique<NullTimer>();
    }
};

double cpuSeconds() {
    struct timespec ts {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    const long refreshes = std::atol(argv[2]);
    kit::mdnsService publisher(std::make_unique<NullBackend>());
    if (!publisher.publishNewService("_bench._tcp", "", "bench", 1, argv[1], {"a", "b", "c"}))
        return 1;
    publisher.updateTXTFromFile();  // warm the page cache
    const double begin = cpuSeconds();
    for (long i = 0; i < refreshes; ++i) publisher.updateTXTFromFile();
    std::printf("%.3f\n", (cpuSeconds() - begin) / refreshes * 1e6);
    return 0;
}

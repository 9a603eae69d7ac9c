// mdnspublish: advertises one DNS-SD service whose TXT record follows the
// last complete line of a log file, until SIGTERM or SIGINT withdraws it or
// publishing fails.
#include <avahi-common/simple-watch.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>

#include "bonjour/mdns.h"
#include "mdnspublish/arguments.h"
#include "platform/cli.h"
#include "platform/text.h"

namespace {

// A service the daemon refused (a collision, a bad name or type) is never
// published later: the program ends with 1 instead of waiting for nothing.
class Publisher : public kit::mdnsService {
  public:
    explicit Publisher(AvahiSimplePoll* poll)
        : kit::mdnsService(avahi_simple_poll_get(poll)), poll_(poll) {}

    void netServiceDidNotPublish(kit::PublishedService& service,
                                 const kit::NetServiceError& error) override {
        kit::mdnsService::netServiceDidNotPublish(service, error);  // logs why
        failed = true;
        avahi_simple_poll_quit(poll_);
    }

    bool failed = false;

  private:
    AvahiSimplePoll* poll_;
};

struct Ending {
    AvahiSimplePoll* poll;
    kit::mdnsService* publisher;
};

void onSignal(AvahiWatch*, int fd, AvahiWatchEvent, void* userdata) {
    struct signalfd_siginfo info {};
    if (::read(fd, &info, sizeof info) <= 0) return;
    auto* ending = static_cast<Ending*>(userdata);
    // Withdrawing the service makes the daemon send its goodbye packets; a
    // unicast zone's records are deleted by an update, whose answer (or last
    // try) the program waits for.
    ending->publisher->stopService();
    AvahiSimplePoll* poll = ending->poll;
    ending->publisher->whenWithdrawn([poll] { avahi_simple_poll_quit(poll); });
}

}  // namespace

int main(int argc, char** argv) {
    const auto usage = [&](std::FILE* out) {
        std::fputs(kit::usageText(kit::printable(argv[0]).c_str()).c_str(), out);
    };
    if (const auto status = kit::answerStandardOption(argc, argv, "mdnspublish", usage))
        return *status;
    const auto arguments = kit::parsePublishArguments(argc, argv);
    if (!arguments) {
        usage(stderr);
        return 1;
    }

    sigset_t ending_signals;
    sigemptyset(&ending_signals);
    sigaddset(&ending_signals, SIGTERM);
    sigaddset(&ending_signals, SIGINT);
    sigprocmask(SIG_BLOCK, &ending_signals, nullptr);
    const int signals = signalfd(-1, &ending_signals, SFD_CLOEXEC | SFD_NONBLOCK);
    if (signals < 0) {
        std::perror("signalfd");
        return 1;
    }

    AvahiSimplePoll* poll = avahi_simple_poll_new();
    if (!poll) {
        std::fputs("mdnspublish: cannot make an event loop\n", stderr);
        return 1;
    }
    const AvahiPoll* api = avahi_simple_poll_get(poll);
    int status = 0;
    {
        Publisher publisher(poll);
        Ending ending{poll, &publisher};
        AvahiWatch* watch = api->watch_new(api, signals, AVAHI_WATCH_IN, onSignal, &ending);
        const bool started =
            publisher.publishNewService(arguments->type, arguments->domain, arguments->name,
                                        arguments->port, arguments->path, arguments->keys);
        if (started && avahi_simple_poll_loop(poll) < 0) {
            std::perror("mdnspublish: event loop");
            status = 1;
        }
        if (!started || publisher.failed) status = 1;
        api->watch_free(watch);
    }
    avahi_simple_poll_free(poll);
    ::close(signals);
    return status;
}

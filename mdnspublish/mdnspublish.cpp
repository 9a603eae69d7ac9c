/*
 * Runs mdnspublish from start to finish: the standard options, the argument check, the
 * ending-signal descriptor, then one service published on an Avahi simple poll loop. The loop
 * stops either when Publisher sees the daemon refuse the service or when onSignal has withdrawn
 * it. Ending reaches onSignal as the watch's user data, so the watch is freed before Ending and
 * the publisher leave scope, and the poll is freed after both.
 */
#include "mdnspublish/mdnspublish.h"

#include <avahi-common/simple-watch.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "bonjour/mdns.h"
#include "mdnspublish/arguments.h"
#include "platform/cli.h"
#include "platform/text.h"

namespace kit::mdnspublish {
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

    // Set only by the refusal callback; it is read after the loop to turn a refusal into status 1.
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
    // A read that yields nothing leaves the service published and the loop running.
    if (::read(fd, &info, sizeof info) <= 0) return;
    auto* ending = static_cast<Ending*>(userdata);
    // Withdrawing the service makes the daemon send its goodbye packets; a
    // unicast zone's records are deleted by an update, whose answer (or last
    // try) the program waits for.
    ending->publisher->stopService();
    AvahiSimplePoll* poll = ending->poll;
    // The loop quits only once the withdrawal is reported, so the goodbye packets or the deleting
    // update are not cut short.
    ending->publisher->whenWithdrawn([poll] { avahi_simple_poll_quit(poll); });
}

}  // namespace

int run(int argc, char** argv, std::FILE* out, std::FILE* err) {
    const auto usage = [&](std::FILE* stream) {
        std::fputs(usageText(kit::printable(argv[0]).c_str()).c_str(), stream);
    };
    if (const auto status = kit::answerStandardOption(argc, argv, "mdnspublish", usage, out))
        return *status;
    const auto arguments = parsePublishArguments(argc, argv);
    if (!arguments) {
        usage(err);
        return 1;
    }

    const int signals = kit::endingSignals();
    if (signals < 0) {
        std::fprintf(err, "signalfd: %s\n", std::strerror(errno));
        return 1;
    }

    AvahiSimplePoll* poll = avahi_simple_poll_new();
    if (!poll) {
        std::fputs("mdnspublish: cannot make an event loop\n", err);
        return 1;
    }
    const AvahiPoll* api = avahi_simple_poll_get(poll);
    int status = 0;
    {
        Publisher publisher(poll);
        Ending ending{poll, &publisher};
        // Added before publishing, so a signal already pending is read as soon as the loop starts.
        AvahiWatch* watch = api->watch_new(api, signals, AVAHI_WATCH_IN, onSignal, &ending);
        const bool started =
            publisher.publishNewService(arguments->type, arguments->domain, arguments->name,
                                        arguments->port, arguments->path, arguments->keys);
        if (started && avahi_simple_poll_loop(poll) < 0) {
            std::fprintf(err, "mdnspublish: event loop: %s\n", std::strerror(errno));
            status = 1;
        }
        // A refusal quits the loop the ordinary way, so it shows only in failed, not in the loop's
        // result.
        if (!started || publisher.failed) status = 1;
        api->watch_free(watch);
    }
    avahi_simple_poll_free(poll);
    ::close(signals);
    return status;
}

}  // namespace kit::mdnspublish

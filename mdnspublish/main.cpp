// mdnspublish: advertises one DNS-SD service whose TXT record follows the
// last complete line of a log file, until SIGTERM or SIGINT withdraws it.
#include <avahi-common/simple-watch.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>

#include "bonjour/mdns.h"
#include "mdnspublish/arguments.h"

namespace {

struct Ending {
    AvahiSimplePoll* poll;
    kit::mdnsService* publisher;
};

void onSignal(AvahiWatch*, int fd, AvahiWatchEvent, void* userdata) {
    struct signalfd_siginfo info {};
    if (::read(fd, &info, sizeof info) <= 0) return;
    auto* ending = static_cast<Ending*>(userdata);
    // Withdrawing the service makes the daemon send its goodbye packets.
    ending->publisher->stopService();
    avahi_simple_poll_quit(ending->poll);
}

}  // namespace

int main(int argc, char** argv) {
    const auto arguments = kit::parsePublishArguments(argc, argv);
    if (!arguments) {
        std::fputs(kit::usageText(argv[0]).c_str(), stderr);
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
        kit::mdnsService publisher(api);
        Ending ending{poll, &publisher};
        AvahiWatch* watch = api->watch_new(api, signals, AVAHI_WATCH_IN, onSignal, &ending);
        if (publisher.publishNewService(arguments->type, arguments->domain, arguments->name,
                                        arguments->port, arguments->path, arguments->keys))
            avahi_simple_poll_loop(poll);
        else
            status = 1;
        api->watch_free(watch);
    }
    avahi_simple_poll_free(poll);
    ::close(signals);
    return status;
}

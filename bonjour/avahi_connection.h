// The daemon connection under the Bonjour classes, on the Avahi client
// library. All of it runs on the owner's AvahiPoll; nothing here starts a
// thread.
#pragma once

#include <avahi-client/client.h>
#include <avahi-common/watch.h>
#include <sys/time.h>

#include <string>

#include "bonjour/netservice.h"

namespace kit::avahi {

// The poll's time `seconds` from now.
struct timeval after(double seconds);
// Seconds on the clock the poll's timeouts use (gettimeofday's).
double now();

// Avahi takes a null pointer for "the default".
inline const char* orNull(const std::string& text) { return text.empty() ? nullptr : text.c_str(); }

// The platform's error for an Avahi error number.
NetServiceError netServiceErrorFromAvahi(int avahiError);

// One AvahiClient that outlives the daemon: it waits for a daemon that is
// not there yet, and when the daemon goes away it tells its listener, makes
// a new client and waits for the daemon to come back.
class AvahiConnection {
  public:
    class Listener {
      public:
        virtual ~Listener() = default;
        // The daemon runs and has its host name: (re)create what you need.
        virtual void clientRunning(AvahiClient* client) = 0;
        // The daemon is changing its host name: published entries must wait.
        virtual void clientRegistering() {}
        // The daemon went away: free every object made on the client.
        virtual void clientLost() = 0;
    };

    AvahiConnection(const AvahiPoll* poll, Listener& listener);
    ~AvahiConnection();
    AvahiConnection(const AvahiConnection&) = delete;
    AvahiConnection& operator=(const AvahiConnection&) = delete;

    AvahiClient* client() const { return client_; }
    bool running() const { return running_; }
    // Lookups can be made: the daemon is there, even while it registers a
    // new host name (publishing must wait for running()).
    bool connected() const;

  private:
    static void clientCallback(AvahiClient* client, AvahiClientState state, void* self);
    static void recoverCallback(AvahiTimeout* timeout, void* self);
    void connect();
    void scheduleRecovery(int milliseconds);

    const AvahiPoll* poll_;
    Listener& listener_;
    AvahiClient* client_ = nullptr;
    AvahiTimeout* recovery_ = nullptr;
    bool running_ = false;
    bool lost_ = false;    // objects made on the client must be freed
    bool failed_ = false;  // the client itself must be replaced
};

}  // namespace kit::avahi

/*
 * Keeps one Avahi client connected to the daemon and reports its state to a Listener:
 * clientRunning when objects can be made, clientRegistering during a host-name settle or
 * collision, and clientLost once a running client has dropped or failed. The constructor connects
 * at once. A failure or a drop from running sets lost_ and arms a single recovery timeout.
 * recoverCallback then runs outside the client's callback, tells the listener of the loss first,
 * and frees and remakes a failed client. The time helpers and the mapping of Avahi errors to
 * NetServiceError codes serve the same classes.
 */
#include "bonjour/avahi_connection.h"

#include <avahi-common/error.h>
#include <avahi-common/timeval.h>
#include <sys/time.h>

#include <algorithm>

namespace kit::avahi {

struct timeval after(double seconds) {
    struct timeval tv {};
    // The cap of 1e6 seconds keeps the millisecond count (1e9) within an unsigned; 2.5 gives 2500
    // ms from now.
    avahi_elapse_time(&tv, static_cast<unsigned>(std::min(seconds, 1e6) * 1000.0), 0);
    return tv;
}

double now() {
    struct timeval tv {};
    gettimeofday(&tv, nullptr);
    // Wall-clock seconds, with microseconds as the fraction.
    return double(tv.tv_sec) + double(tv.tv_usec) / 1e6;
}

// Only collision, not-found, timeout and the invalid-argument family get their own codes; every
// other error stays unknown. Avahi's message text is always carried along.
NetServiceError netServiceErrorFromAvahi(int avahiError) {
    int code = kNetServicesUnknownError;
    switch (avahiError) {
        case AVAHI_ERR_COLLISION:
            code = kNetServicesCollisionError;
            break;
        case AVAHI_ERR_NOT_FOUND:
            code = kNetServicesNotFoundError;
            break;
        case AVAHI_ERR_TIMEOUT:
            code = kNetServicesTimeoutError;
            break;
        case AVAHI_ERR_INVALID_HOST_NAME:
        case AVAHI_ERR_INVALID_DOMAIN_NAME:
        case AVAHI_ERR_INVALID_TTL:
        case AVAHI_ERR_INVALID_RECORD:
        case AVAHI_ERR_INVALID_SERVICE_NAME:
        case AVAHI_ERR_INVALID_SERVICE_TYPE:
        case AVAHI_ERR_INVALID_PORT:
        case AVAHI_ERR_INVALID_KEY:
        case AVAHI_ERR_INVALID_FLAGS:
        case AVAHI_ERR_INVALID_ARGUMENT:
        case AVAHI_ERR_INVALID_SERVICE_SUBTYPE:
            code = kNetServicesBadArgumentError;
            break;
        default:
            break;
    }
    return {code, avahi_strerror(avahiError)};
}

// ---- AvahiConnection -------------------------------------------------------

AvahiConnection::AvahiConnection(const AvahiPoll* poll, Listener& listener)
    : poll_(poll), listener_(listener) {
    connect();
}

AvahiConnection::~AvahiConnection() {
    if (recovery_) poll_->timeout_free(recovery_);
    if (client_) avahi_client_free(client_);
}

bool AvahiConnection::connected() const {
    // Lost or failed counts as disconnected even while the client state still reads running,
    // because recovery has not run yet.
    if (!client_ || lost_ || failed_) return false;
    const AvahiClientState state = avahi_client_get_state(client_);
    return state == AVAHI_CLIENT_S_RUNNING || state == AVAHI_CLIENT_S_REGISTERING ||
           state == AVAHI_CLIENT_S_COLLISION;
}

void AvahiConnection::connect() {
    int error = 0;
    // NO_FAIL: without a daemon the client waits for one to appear.
    AvahiClient* made = avahi_client_new(poll_, AVAHI_CLIENT_NO_FAIL, clientCallback, this, &error);
    if (!made) {
        // No system bus at all: try again shortly.
        client_ = nullptr;
        // With client_ null, recoverCallback calls connect again a second later, and keeps doing
        // so until a client is made.
        scheduleRecovery(1000);
        return;
    }
    client_ = made;
}

void AvahiConnection::clientCallback(AvahiClient* client, AvahiClientState state, void* self) {
    auto* c = static_cast<AvahiConnection*>(self);
    c->client_ = client;  // the first call comes from inside avahi_client_new
    switch (state) {
        case AVAHI_CLIENT_S_RUNNING:
            if (c->lost_) return;  // recovery first; it calls clientRunning itself
            c->running_ = true;
            c->listener_.clientRunning(client);
            break;
        case AVAHI_CLIENT_S_REGISTERING:
        case AVAHI_CLIENT_S_COLLISION:
            c->running_ = false;
            c->listener_.clientRegistering();
            break;
        case AVAHI_CLIENT_CONNECTING:
            // Only a drop from running counts as a loss; a client still waiting for its first
            // daemon raises nothing.
            if (c->running_) {
                c->running_ = false;
                c->lost_ = true;
                c->scheduleRecovery(0);
            }
            break;
        case AVAHI_CLIENT_FAILURE:
            // Objects are freed, and the client replaced, outside its callback.
            c->running_ = false;
            c->lost_ = true;
            c->failed_ = true;
            c->scheduleRecovery(0);
            break;
    }
}

void AvahiConnection::scheduleRecovery(int milliseconds) {
    const struct timeval tv = after(milliseconds / 1000.0);
    // Reusing the one timeout means a second schedule moves the pending recovery instead of adding
    // another.
    if (recovery_)
        poll_->timeout_update(recovery_, &tv);
    else
        recovery_ = poll_->timeout_new(poll_, &tv, recoverCallback, this);
}

void AvahiConnection::recoverCallback(AvahiTimeout*, void* self) {
    auto* c = static_cast<AvahiConnection*>(self);
    // Disarms the timeout so it fires once per schedule.
    c->poll_->timeout_update(c->recovery_, nullptr);
    if (c->lost_) {
        c->lost_ = false;
        // Sent before any new clientRunning, since clientCallback ignores running while lost_ is
        // set.
        c->listener_.clientLost();
    }
    if (c->failed_ || !c->client_) {
        c->failed_ = false;
        if (c->client_) avahi_client_free(c->client_);
        c->client_ = nullptr;
        c->connect();  // a running daemon gives S_RUNNING from inside
        return;
    }
    // Still the same client: it may have found the daemon again meanwhile.
    if (avahi_client_get_state(c->client_) == AVAHI_CLIENT_S_RUNNING && !c->running_) {
        // Set here because clientCallback skipped the running report while lost_ was still true.
        c->running_ = true;
        c->listener_.clientRunning(c->client_);
    }
}

}  // namespace kit::avahi

// Avahi on Qt's event loop, in the same thread: an AvahiPoll whose watches
// are QSocketNotifiers and whose timeouts are QTimers.
#pragma once

struct AvahiPoll;

namespace kit::app {

// The poll of the calling thread's Qt event loop, made on first use; it
// lives as long as the thread. Call it only from the main (GUI) thread.
const AvahiPoll* qtAvahiPoll();

}  // namespace kit::app

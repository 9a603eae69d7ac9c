#include "app/QtAvahiPoll.h"

#include <avahi-common/watch.h>

namespace kit {

// Placeholder until the adapter lands.
const AvahiPoll* qtAvahiPoll() { return nullptr; }

}  // namespace kit

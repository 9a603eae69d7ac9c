/*
 * Maps a DNS answer's status onto the browser's state and names that state in words.
 * browseStateAfter copies the state before, picks the kind from the status, moves `since` only
 * when the kind changes, and writes the reason and time only for a trouble kind. The last error
 * therefore stays in place after the domain is followed again.
 */
#include "bonjour/browse_state.h"

#include "bonjour/unicast_query.h"

namespace kit {

// Every enumerator returns inside the switch; the trailing return only covers a value outside the
// enumerators.
std::string BrowseState::word() const {
    switch (kind) {
        case Kind::starting:
            return "starting";
        case Kind::following:
            return "following";
        case Kind::notFound:
            return "not found";
        case Kind::refused:
            return "refused";
        case Kind::unreachable:
            return "unreachable";
        case Kind::failing:
            return "failing";
    }
    return "failing";
}

BrowseState browseStateAfter(const BrowseState& before, DnsStatus status, const std::string& reason,
                             double now) {
    BrowseState after = before;
    switch (status) {
        case DnsStatus::ok:
            after.kind = BrowseState::Kind::following;
            break;
        case DnsStatus::nxdomain:
            after.kind = BrowseState::Kind::notFound;
            break;
        case DnsStatus::refused:
            after.kind = BrowseState::Kind::refused;
            break;
        case DnsStatus::unreachable:
            after.kind = BrowseState::Kind::unreachable;
            break;
        case DnsStatus::servfail:
        case DnsStatus::error:
            after.kind = BrowseState::Kind::failing;
            break;
    }
    // Statuses that map to the same kind keep the old `since`: servfail at 10 and then error at 20
    // both give failing, so since stays 10.
    if (after.kind != before.kind) after.since = now;
    if (after.trouble()) {
        after.lastError = reason;
        after.lastErrorAt = now;
    }
    return after;
}

}  // namespace kit

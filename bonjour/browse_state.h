// What a browser can tell of its domain at a glance: whether it follows
// it, or why not, and the last error it met, kept once the domain is
// followed again.
#pragma once

#include <string>

namespace kit {

enum class DnsStatus;

struct BrowseState {
    enum class Kind {
        starting,     // nothing answered yet
        following,    // the listing is answered (possibly with no services)
        notFound,     // the domain does not exist (NXDOMAIN)
        refused,      // the server refuses to answer for it (REFUSED)
        unreachable,  // no server answered
        failing,      // the server failed (SERVFAIL) or answered with nonsense
    };
    Kind kind = Kind::starting;
    double since = 0;        // when this kind began (wall-clock seconds)
    std::string lastError;   // in words, naming the server; empty: none met yet
    double lastErrorAt = 0;  // when it was last met
    // How the domain's records are followed: "transfer" (a copy of the
    // zone, kept by AXFR and IXFR), "records" (questions record by
    // record); empty when the browser was given its own questions.
    std::string way;

    // The kind in words: "starting", "following", "not found", "refused",
    // "unreachable", "failing".
    std::string word() const;
    // Neither starting nor following: the domain's machines cannot be seen.
    bool trouble() const { return kind != Kind::starting && kind != Kind::following; }
    bool operator==(const BrowseState&) const = default;
};

// The state after an answer of status `status` (its words `reason`) about
// the domain at `now`: a listing, or for a listing that does not exist the
// domain's own name, which tells an empty domain from a missing one.
BrowseState browseStateAfter(const BrowseState& before, DnsStatus status, const std::string& reason,
                             double now);

}  // namespace kit

// One DNS question asked and waited for on the calling thread (the unicast
// browser's workers). ldns' blocking resolver believes the first datagram
// that reaches its socket, whatever its ID, sender or question; here only
// the answer to the question asked is (isAnswerTo).
#pragma once

#include <string>
#include <vector>

#include "bonjour/unicast_dns.h"

namespace kit::unicast {

struct AskLimits {
    int triesPerServer = 2;    // UDP tries of each server, each with a fresh ID and port
    int trySeconds = 1;        // how long a try (or the TCP exchange) waits for its answer
    uint16_t ednsSize = 4096;  // the UDP answer size offered; 0: no EDNS
};

struct Asked {
    Packet answer;       // absent when no server answered
    std::string error;   // why not: the last try's failure
    std::string server;  // the server that answered ("192.0.2.1 port 53")
};

// Asks `servers` in turn for `name` (absolute) and `type`, class IN,
// recursion desired. Each try sends a fresh question (a random ID) from a
// fresh socket (a new source port) and waits trySeconds for its answer:
// datagrams that are not the answer are dropped, kStrayAnswersMax at most,
// and do not extend the wait. A truncated answer is asked again over TCP of
// the same server.
Asked askServers(const std::vector<ServerAddress>& servers, const ldns_rdf& name, ldns_rr_type type,
                 const AskLimits& limits);

}  // namespace kit::unicast

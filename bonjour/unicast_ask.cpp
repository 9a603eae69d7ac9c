/*
 * Asks DNS servers one question directly over sockets, blocking each try until it is answered or
 * its deadline passes. askServers goes through the servers in order, making triesPerServer UDP
 * tries at each with a newly built question; a truncated UDP answer is asked again over TCP to the
 * same server. A reply counts only after ldns parses it and isAnswerTo accepts it, and the first
 * accepted answer ends the search; otherwise the last try's error is returned.
 */
#include "bonjour/unicast_ask.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>

#include "platform/file.h"

namespace kit::unicast {
namespace {

using Clock = std::chrono::steady_clock;

// The largest DNS message; a datagram is read whole or not at all.
constexpr size_t kMessageMax = 65535;

struct Try {
    Packet answer;
    bool truncated = false;
    std::string error;
};

// A try with no answer; the caller moves on to the next try or server.
Try failed(std::string error) { return {nullptr, false, std::move(error)}; }

std::string systemError(const ServerAddress& server, const char* what) {
    return what + std::string(" ") + server.text() + " failed: " + std::strerror(errno);
}

// Waits until `fd` is ready for `events`; false at the deadline (errno
// ETIMEDOUT) or on an error.
bool await(int fd, short events, Clock::time_point deadline) {
    pollfd p{fd, events, 0};
    while (true) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            errno = ETIMEDOUT;
            return false;
        }
        const int n = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, INT_MAX)));
        if (n > 0) return true;
        // A zero from poll means its own timeout elapsed; the loop then finds no time left and
        // reports ETIMEDOUT.
        if (n < 0 && errno != EINTR) return false;
    }
}

Packet questionFor(const ldns_rdf& name, ldns_rr_type type, uint16_t ednsSize) {
    ldns_rdf* owner = ldns_rdf_clone(&name);
    if (!owner) return nullptr;
    Packet question(ldns_pkt_query_new(owner, type, LDNS_RR_CLASS_IN, LDNS_RD));
    if (!question) return nullptr;
    ldns_pkt_set_id(question.get(), randomId());
    // An ednsSize of zero leaves the question without an EDNS UDP size.
    if (ednsSize) ldns_pkt_set_edns_udp_size(question.get(), ednsSize);
    return question;
}

std::vector<uint8_t> wireOf(const ldns_pkt& message) {
    uint8_t* wire = nullptr;
    size_t size = 0;
    std::vector<uint8_t> bytes;
    // An empty vector tells the callers the question could not be encoded.
    if (ldns_pkt2wire(&wire, &message, &size) == LDNS_STATUS_OK) bytes.assign(wire, wire + size);
    LDNS_FREE(wire);
    return bytes;
}

// One UDP try. The socket is connected to the server: the kernel picks a
// fresh port and drops what other senders send to it; what comes through
// is still checked.
Try udpTry(const ServerAddress& server, const ldns_pkt& question, int seconds) {
    const std::vector<uint8_t> wire = wireOf(question);
    if (wire.empty()) return failed("the question could not be built");
    const auto deadline = Clock::now() + std::chrono::seconds(seconds);
    // Non-blocking, so every wait goes through await and its deadline.
    UniqueFd fd(::socket(server.address.ss_family, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd ||
        ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&server.address), server.length) !=
            0 ||
        ::send(fd.get(), wire.data(), wire.size(), 0) != static_cast<ssize_t>(wire.size()))
        return failed(systemError(server, "sending to"));
    std::vector<uint8_t> buffer(kMessageMax);
    std::string stray;
    // strays counts each datagram actually read, accepted or not; after kStrayAnswersMax of them
    // without an answer the try fails.
    for (int strays = 0; strays < kStrayAnswersMax;) {
        if (!await(fd.get(), POLLIN, deadline)) {
            if (errno != ETIMEDOUT) return failed(systemError(server, "waiting for"));
            return failed("no answer from " + server.text() + " in " + std::to_string(seconds) +
                          " s" + (stray.empty() ? "" : " (dropped: " + stray + ")"));
        }
        sockaddr_storage from{};
        socklen_t length = sizeof from;
        const ssize_t n = ::recvfrom(fd.get(), buffer.data(), buffer.size(), 0,
                                     reinterpret_cast<sockaddr*>(&from), &length);
        // Readiness without data, or an interrupted read, is retried without counting a datagram.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
        // An ICMP error the kernel matched to this socket: the server is not there.
        if (n < 0) return failed(systemError(server, "asking"));
        ++strays;
        ldns_pkt* parsed = nullptr;
        if (ldns_wire2pkt(&parsed, buffer.data(), static_cast<size_t>(n)) != LDNS_STATUS_OK) {
            stray = "a malformed message";
            continue;
        }
        Packet reply(parsed);
        // A rejected reply leaves its reason in `stray`, which the timeout and give-up messages
        // report.
        if (!isAnswerTo(*reply, from, question, server, &stray)) continue;
        // A truncated reply is still returned, with the flag set, so askServers can ask again over
        // TCP.
        const bool truncated = ldns_pkt_tc(reply.get());
        return {std::move(reply), truncated, {}};
    }
    return failed(server.text() + " sent only messages that are not the answer (last: " + stray +
                  ")");
}

bool sendAll(int fd, const uint8_t* data, size_t size, Clock::time_point deadline) {
    while (size > 0) {
        if (!await(fd, POLLOUT, deadline)) return false;
        // MSG_NOSIGNAL makes a closed peer fail the send with an error instead of raising SIGPIPE.
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        // A partial send advances the pointer and waits again for the rest.
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool receiveAll(int fd, uint8_t* data, size_t size, Clock::time_point deadline) {
    while (size > 0) {
        if (!await(fd, POLLIN, deadline)) return false;
        const ssize_t n = ::recv(fd, data, size, 0);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        // The server closed the connection before the full message arrived; ECONNRESET lets
        // systemError report it.
        if (n == 0) errno = ECONNRESET;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// The question again over TCP to the same server, for a truncated answer.
Try tcpTry(const ServerAddress& server, const ldns_pkt& question, int seconds) {
    const std::vector<uint8_t> wire = wireOf(question);
    // A question above 65535 bytes could not be described by the two-byte length prefix.
    if (wire.empty() || wire.size() > kMessageMax) return failed("the question could not be built");
    const auto deadline = Clock::now() + std::chrono::seconds(seconds);
    UniqueFd fd(::socket(server.address.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) return failed(systemError(server, "connecting over TCP to"));
    // A non-blocking connect normally returns EINPROGRESS; it has finished when the socket becomes
    // writable, and SO_ERROR then tells whether it succeeded.
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&server.address), server.length) !=
            0 &&
        errno != EINPROGRESS)
        return failed(systemError(server, "connecting over TCP to"));
    int error = 0;
    socklen_t errorLength = sizeof error;
    if (!await(fd.get(), POLLOUT, deadline) ||
        ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &errorLength) != 0 || error != 0) {
        // Copies the connect error into errno so that the message names it rather than an
        // unrelated earlier errno.
        if (error != 0) errno = error;
        return failed(systemError(server, "connecting over TCP to"));
    }
    // Over TCP each message goes with its length (RFC 1035, 4.2.2).
    std::vector<uint8_t> framed{static_cast<uint8_t>(wire.size() >> 8),
                                static_cast<uint8_t>(wire.size() & 0xFF)};
    framed.insert(framed.end(), wire.begin(), wire.end());
    uint8_t length[2];
    if (!sendAll(fd.get(), framed.data(), framed.size(), deadline) ||
        !receiveAll(fd.get(), length, sizeof length, deadline))
        return failed(systemError(server, "asking over TCP"));
    // The reply length comes from its two prefix bytes in network order, so 0x01 and 0x2C give 300
    // bytes; a length of 0 reads nothing and then fails to parse.
    std::vector<uint8_t> bytes(static_cast<size_t>(length[0]) << 8 | length[1]);
    if (!receiveAll(fd.get(), bytes.data(), bytes.size(), deadline))
        return failed(systemError(server, "asking over TCP"));
    sockaddr_storage peer{};
    socklen_t peerLength = sizeof peer;
    ldns_pkt* parsed = nullptr;
    // The connected peer's address is passed to isAnswerTo as the UDP sender's address is.
    if (::getpeername(fd.get(), reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0 ||
        ldns_wire2pkt(&parsed, bytes.data(), bytes.size()) != LDNS_STATUS_OK)
        return failed(server.text() + " answered over TCP with a malformed message");
    Packet reply(parsed);
    std::string why;
    if (!isAnswerTo(*reply, peer, question, server, &why))
        return failed(server.text() + " answered over TCP with a message that is not the answer (" +
                      why + ")");
    // An answer over TCP is never reported as truncated, so askServers does not ask a third time.
    return {std::move(reply), false, {}};
}

}  // namespace

Asked askServers(const std::vector<ServerAddress>& servers, const ldns_rdf& name, ldns_rr_type type,
                 const AskLimits& limits) {
    Asked asked;
    // With no servers the loops never run and this error is returned.
    if (servers.empty()) asked.error = "no server to ask";
    for (const ServerAddress& server : servers) {
        for (int i = 0; i < limits.triesPerServer; ++i) {
            // A new question is built for every try, each with its own random id.
            Packet question = questionFor(name, type, limits.ednsSize);
            if (!question) {
                asked.error = "the question could not be built";
                return asked;
            }
            Try got = udpTry(server, *question, limits.trySeconds);
            if (got.truncated) {
                // The TCP retry uses another newly built question rather than the UDP one.
                question = questionFor(name, type, limits.ednsSize);
                got = question ? tcpTry(server, *question, limits.trySeconds)
                               : failed("the question could not be built");
            }
            if (got.answer) {
                asked.answer = std::move(got.answer);
                asked.server = server.text();
                return asked;
            }
            // Overwritten by each failed try, so the caller sees only the most recent failure.
            asked.error = std::move(got.error);
        }
    }
    return asked;
}

}  // namespace kit::unicast

/*
 * Converts DNS names between label lists and presentation text, reads ldns records into the
 * browser's DnsRecord, and answers questions off the event loop. LdnsQuestions::ask queues a
 * question in Shared under its mutex. One of kWorkers detached threads takes it, asks the
 * resolv.conf servers through askFor, files the answer and writes a byte to a nonblocking pipe.
 * The loop's watch on that pipe drains it, and deliver runs the callbacks on the loop. Workers
 * keep Shared alive by shared_ptr, and the closing flag set by the destructor ends both the
 * workers and any further deliveries.
 */
#include "bonjour/unicast_query.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>

#include "bonjour/unicast_ask.h"

namespace kit {

// Escapes byte by byte, so labels "a.b" and "local" give "a\.b.local.", and a byte 0x07 gives
// "\007".
std::string dnsNameText(const DnsName& name) {
    std::string text;
    for (const std::string& label : name) {
        for (unsigned char c : label) {
            if (c == '.' || c == '\\' || c == '"' || c == ';' || c == '(' || c == ')' || c == '@' ||
                c == '$' || c == ' ') {
                text += '\\';
                text += static_cast<char>(c);
            } else if (c < 0x21 || c > 0x7E) {
                char digits[5];
                // Five bytes hold the backslash, three digits and the terminator; an unsigned char
                // is at most 255, so three digits always suffice.
                std::snprintf(digits, sizeof digits, "\\%03u", c);
                text += digits;
            } else {
                text += static_cast<char>(c);
            }
        }
        text += '.';
    }
    // An empty list has no labels, so the root is written as ".".
    return text.empty() ? "." : text;
}

// Splits on every dot, with no escapes. "lab.example.org." trims to "lab.example.org" and gives
// three labels; "a..b" fails at its empty middle label, and "." trims to empty and fails. On
// false, `name` may still hold the labels parsed before the bad one.
bool dnsNameFromText(const std::string& text, DnsName& name) {
    name.clear();
    std::string trimmed = text;
    if (!trimmed.empty() && trimmed.back() == '.') trimmed.pop_back();
    if (trimmed.empty()) return false;
    size_t start = 0;
    while (true) {
        const size_t dot = trimmed.find('.', start);
        // When no dot is left, dot - start wraps to a huge count and substr takes the rest of the
        // text.
        const std::string label = trimmed.substr(start, dot - start);
        if (label.empty() || label.size() > 63) return false;
        name.push_back(label);
        if (dot == std::string::npos) return true;
        start = dot + 1;
    }
}

namespace {

// Takes what an ldns object owns with it.
struct RdfFree {
    void operator()(ldns_rdf* r) const { ldns_rdf_deep_free(r); }
};
struct RrListFree {
    void operator()(ldns_rr_list* l) const { ldns_rr_list_deep_free(l); }
};

}  // namespace

DnsName dnsNameLabels(const ldns_rdf* dname) {
    DnsName name;
    const uint8_t count = ldns_dname_label_count(dname);
    for (uint8_t i = 0; i < count; ++i) {
        // ldns returns a newly allocated one-label name whose first data byte is the label's
        // length; RdfFree releases it.
        std::unique_ptr<ldns_rdf, RdfFree> label(ldns_dname_label(dname, i));
        // A missing or empty label ends the walk, and the labels read so far are returned.
        if (!label || ldns_rdf_size(label.get()) < 1) break;
        const uint8_t* data = ldns_rdf_data(label.get());
        // Copies the smaller of the length byte and the bytes actually following it.
        const size_t length = std::min<size_t>(data[0], ldns_rdf_size(label.get()) - 1);
        name.emplace_back(reinterpret_cast<const char*>(data + 1), length);
    }
    return name;
}

bool readDnsRecord(const ldns_rr* rr, uint16_t type, DnsRecord& record) {
    // The TTL is written before the type is checked, so it is set even when false is returned.
    record.ttl = ldns_rr_ttl(rr);
    const size_t count = ldns_rr_rd_count(rr);
    switch (type) {
        case kDnsTypePTR:
            if (count < 1) return false;
            record.target = dnsNameLabels(ldns_rr_rdf(rr, 0));
            return true;
        case kDnsTypeSRV:
            if (count < 4) return false;
            record.priority = ldns_rdf2native_int16(ldns_rr_rdf(rr, 0));
            // Rdata field 1, the weight, is not read.
            record.port = ldns_rdf2native_int16(ldns_rr_rdf(rr, 2));
            record.target = dnsNameLabels(ldns_rr_rdf(rr, 3));
            return true;
        case kDnsTypeTXT:
            // Each string comes with its length byte: together, the record's bytes.
            for (size_t i = 0; i < count; ++i) {
                const ldns_rdf* s = ldns_rr_rdf(rr, i);
                record.data.append(reinterpret_cast<const char*>(ldns_rdf_data(s)),
                                   ldns_rdf_size(s));
            }
            return true;
        case kDnsTypeA:
        case kDnsTypeAAAA: {
            if (count < 1) return false;
            const ldns_rdf* a = ldns_rr_rdf(rr, 0);
            const size_t want = type == kDnsTypeA ? 4 : 16;
            // An A record must be exactly 4 bytes and an AAAA exactly 16; any other size is
            // rejected.
            if (ldns_rdf_size(a) != want) return false;
            record.data.assign(reinterpret_cast<const char*>(ldns_rdf_data(a)), want);
            return true;
        }
        default:
            return false;
    }
}

namespace {

// How long the server lets an absence be trusted: the SOA's minimum,
// bounded by the SOA's own TTL (RFC 2308, 5).
uint32_t negativeTtlOf(const ldns_pkt* pkt) {
    const ldns_rr_list* authority = ldns_pkt_authority(pkt);
    for (size_t i = 0; authority && i < ldns_rr_list_rr_count(authority); ++i) {
        const ldns_rr* rr = ldns_rr_list_rr(authority, i);
        // Takes the first SOA with all seven fields; field 6 is the minimum. A TTL of 3600 with a
        // minimum of 300 gives 300, and no SOA gives 0.
        if (ldns_rr_get_type(rr) != LDNS_RR_TYPE_SOA || ldns_rr_rd_count(rr) < 7) continue;
        return std::min(ldns_rr_ttl(rr), ldns_rdf2native_int32(ldns_rr_rdf(rr, 6)));
    }
    return 0;
}

DnsAnswer askFor(const std::vector<unicast::ServerAddress>& servers, const DnsName& name,
                 uint16_t type) {
    DnsAnswer answer;
    // The owner is built from the escaped text, so labels holding dots or odd bytes parse back to
    // the same bytes.
    std::unique_ptr<ldns_rdf, RdfFree> owner(ldns_dname_new_frm_str(dnsNameText(name).c_str()));
    if (!owner) {
        answer.reason = "the name " + dnsNameText(name) + " is not a valid DNS name";
        return answer;
    }
    unicast::AskLimits limits;
    limits.triesPerServer = LdnsQuestions::kRetries;
    limits.trySeconds = LdnsQuestions::kRetransSeconds;
    unicast::Asked asked =
        unicast::askServers(servers, *owner, static_cast<ldns_rr_type>(type), limits);
    const unicast::Packet& pkt = asked.answer;
    if (!pkt) {
        answer.status = DnsStatus::unreachable;
        answer.reason = "no answer from the DNS server (" + asked.error + ")";
        return answer;
    }
    switch (ldns_pkt_get_rcode(pkt.get())) {
        case LDNS_RCODE_NOERROR:
            break;
        case LDNS_RCODE_NXDOMAIN:
            answer.status = DnsStatus::nxdomain;
            answer.reason =
                dnsNameText(name) + " does not exist (NXDOMAIN from " + asked.server + ")";
            answer.negativeTtl = negativeTtlOf(pkt.get());
            return answer;
        case LDNS_RCODE_SERVFAIL:
            answer.status = DnsStatus::servfail;
            answer.reason = "the DNS server " + asked.server + " failed to answer for " +
                            dnsNameText(name) + " (SERVFAIL)";
            return answer;
        case LDNS_RCODE_REFUSED:
            answer.status = DnsStatus::refused;
            answer.reason = "the DNS server " + asked.server + " refused to answer for " +
                            dnsNameText(name) + " (REFUSED)";
            return answer;
        // Status stays error, its default.
        default:
            answer.reason = "the DNS server " + asked.server + " answered with code " +
                            std::to_string(ldns_pkt_get_rcode(pkt.get()));
            return answer;
    }
    answer.status = DnsStatus::ok;
    // Set on NOERROR too, since an empty NOERROR answer is an absence as well.
    answer.negativeTtl = negativeTtlOf(pkt.get());
    // Only records in the answer section whose owner and type match the question are kept; others,
    // such as a CNAME, are dropped.
    std::unique_ptr<ldns_rr_list, RrListFree> rrs(ldns_pkt_rr_list_by_name_and_type(
        pkt.get(), owner.get(), static_cast<ldns_rr_type>(type), LDNS_SECTION_ANSWER));
    for (size_t i = 0; rrs && i < ldns_rr_list_rr_count(rrs.get()); ++i) {
        if (answer.records.size() >= LdnsQuestions::kMaxRecords) break;
        DnsRecord record;
        // A record missing its type's fields is skipped, not treated as a failure.
        if (readDnsRecord(ldns_rr_list_rr(rrs.get(), i), type, record))
            answer.records.push_back(std::move(record));
    }
    return answer;
}

}  // namespace

// What the loop and the workers share; the workers hold it, so that the
// loop's side may go while a worker still waits for a server.
struct LdnsQuestions::Shared {
    struct Question {
        DnsName name;
        uint16_t type;
        std::function<void(DnsAnswer)> done;
    };
    struct Answered {
        std::function<void(DnsAnswer)> done;
        DnsAnswer answer;
    };

    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Question> waiting;
    std::deque<Answered> answered;
    bool closing = false;
    // The read end [0] is watched by the loop, and workers write to [1].
    int pipe[2] = {-1, -1};
    std::string resolvConf;

    // Runs when the last holder, the loop side or a worker, drops Shared.
    ~Shared() {
        for (int fd : pipe)
            if (fd >= 0) ::close(fd);
    }

    void work() {
        // Signals are the loop's: a handler run here would race it, and a
        // server closing a TCP connection must give EPIPE, not end the program.
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, nullptr);
        std::string why;
        // Each worker reads the resolver list once, when it starts.
        const std::vector<unicast::ServerAddress> servers =
            unicast::systemResolvers(resolvConf.c_str(), &why);
        std::unique_lock lock(mutex);
        while (true) {
            wake.wait(lock, [this] { return closing || !waiting.empty(); });
            if (closing) return;
            Question q = std::move(waiting.front());
            waiting.pop_front();
            // Unlocked during the network exchange so other workers and the loop are not held up.
            lock.unlock();
            DnsAnswer answer;
            if (!servers.empty())
                answer = askFor(servers, q.name, q.type);
            else
                answer.reason = "no usable DNS server in " + resolvConf + " (" + why + ")";
            lock.lock();
            // The destructor may have run while the server was asked; the answer is then dropped
            // along with its callback.
            if (closing) return;
            answered.push_back({std::move(q.done), std::move(answer)});
            const char byte = 1;
            // A failed write means the pipe is full, and its pending bytes will already wake the
            // loop.
            [[maybe_unused]] const ssize_t n = ::write(pipe[1], &byte, 1);  // full: already woken
        }
    }
};

LdnsQuestions::LdnsQuestions(const AvahiPoll* poll, std::string resolvConf)
    : poll_(poll), shared_(std::make_shared<Shared>()) {
    shared_->resolvConf = std::move(resolvConf);
    // If pipe2 fails, watch_ stays null and no worker starts.
    if (::pipe2(shared_->pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    watch_ = poll_->watch_new(poll_, shared_->pipe[0], AVAHI_WATCH_IN, readable, this);
    // Each thread holds its own copy of the shared_ptr, so Shared outlives this object.
    for (int i = 0; i < kWorkers; ++i) std::thread([s = shared_] { s->work(); }).detach();
}

LdnsQuestions::~LdnsQuestions() {
    // The watch is freed first so readable cannot reach this object after it is gone.
    if (watch_) poll_->watch_free(watch_);
    {
        const std::lock_guard lock(shared_->mutex);
        shared_->closing = true;
        // Queued questions and undelivered answers are discarded, so their callbacks never run
        // after destruction.
        shared_->waiting.clear();
        shared_->answered.clear();
    }
    // Idle workers wake and return; a busy worker returns when it relocks.
    shared_->wake.notify_all();
}

void LdnsQuestions::ask(const DnsName& name, uint16_t type, std::function<void(DnsAnswer)> done) {
    {
        const std::lock_guard lock(shared_->mutex);
        // Beyond kMaxWaiting, or without a pipe, the question is answered at once with status
        // error.
        if (watch_ && shared_->waiting.size() < kMaxWaiting) {
            shared_->waiting.push_back({name, type, std::move(done)});
            shared_->wake.notify_one();
            return;
        }
        DnsAnswer refused;
        refused.reason = watch_ ? "too many DNS questions waiting" : "no pipe for DNS answers";
        shared_->answered.push_back({std::move(done), std::move(refused)});
    }
    // Answered on the loop like every other question, never during the call.
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(shared_->pipe[1], &byte, 1);
}

void LdnsQuestions::readable(AvahiWatch*, int fd, AvahiWatchEvent, void* self) {
    char bytes[256];
    // Drains every byte, because several writes may stand behind one wake-up; the nonblocking read
    // stops when the pipe is empty.
    while (::read(fd, bytes, sizeof bytes) > 0) {
    }
    static_cast<LdnsQuestions*>(self)->deliver();
}

void LdnsQuestions::deliver() {
    std::deque<Shared::Answered> ready;
    {
        const std::lock_guard lock(shared_->mutex);
        // Swapped out under the lock so callbacks run without the mutex and may call ask.
        ready.swap(shared_->answered);
    }
    // A callback may destroy this object: the answers are held here.
    const std::shared_ptr<Shared> hold = shared_;
    for (auto& a : ready) {
        // If a callback destroyed this object, the destructor has set closing, and the remaining
        // answers are dropped.
        if (hold->closing) return;
        a.done(std::move(a.answer));
    }
}

}  // namespace kit

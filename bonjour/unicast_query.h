// Questions to the system's DNS resolver (/etc/resolv.conf) for unicast
// DNS-SD browsing, answered on the owner's AvahiPoll.
#pragma once

#include <avahi-common/watch.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct ldns_struct_rr;
struct ldns_struct_rdf;

namespace kit {

// A domain name as its labels, raw bytes (a service instance's label may
// hold dots, blanks or any byte).
using DnsName = std::vector<std::string>;

// The name in DNS presentation form, ending with ".": labels escaped so
// that the library's parser gives back the same bytes.
std::string dnsNameText(const DnsName& name);
// "lab.example.org." or "lab.example.org" as labels (no escapes: a domain
// as a user types it); false for an empty label or one over 63 bytes.
bool dnsNameFromText(const std::string& text, DnsName& name);

enum class DnsStatus {
    ok,           // NOERROR: records (possibly none) follow
    nxdomain,     // the name does not exist
    servfail,     // the server failed
    refused,      // the server refused to answer
    unreachable,  // no answer from any server in time
    error,        // anything else (no usable resolver, a malformed answer)
};

struct DnsRecord {
    uint32_t ttl = 0;
    DnsName target;         // PTR and SRV
    uint16_t port = 0;      // SRV
    uint16_t priority = 0;  // SRV
    std::string data;       // TXT: the record's bytes (RFC 6763 layout); A, AAAA: the address
};

struct DnsAnswer {
    DnsStatus status = DnsStatus::error;
    std::string reason;              // for a status other than ok, in words
    uint32_t negativeTtl = 0;        // no records: how long the absence may be trusted (SOA)
    std::vector<DnsRecord> records;  // of the asked name and type only
};

// The transport the unicast browser asks through; unit tests give their own.
class DnsQuestions {
  public:
    virtual ~DnsQuestions() = default;
    // `done` runs later on the owner's loop, never during the call, and
    // never after the object is destroyed.
    virtual void ask(const DnsName& name, uint16_t type, std::function<void(DnsAnswer)> done) = 0;
};

// The record `rr` of `type` (one of the kDnsType below) as the browser
// reads it; false for a record without the fields of its type.
bool readDnsRecord(const ldns_struct_rr* rr, uint16_t type, DnsRecord& record);
// The raw labels of a name ldns parsed.
DnsName dnsNameLabels(const ldns_struct_rdf* dname);

// Record types the browser asks for.
enum : uint16_t {
    kDnsTypeA = 1,
    kDnsTypeSOA = 6,
    kDnsTypePTR = 12,
    kDnsTypeTXT = 16,
    kDnsTypeAAAA = 28,
    kDnsTypeSRV = 33,
};

// Answers from the servers of the system resolver's configuration. A
// question is asked and waited for in one call (unicast::askServers: tries,
// the next server, TCP when an answer is truncated, only the answer to the
// question believed), so a few worker threads ask and a pipe watched on the
// loop hands the answers back.
class LdnsQuestions : public DnsQuestions {
  public:
    // `resolvConf`: the resolver configuration (tests of refusals point it elsewhere).
    explicit LdnsQuestions(const AvahiPoll* poll, std::string resolvConf = "/etc/resolv.conf");
    ~LdnsQuestions() override;
    void ask(const DnsName& name, uint16_t type, std::function<void(DnsAnswer)> done) override;

    static constexpr int kWorkers = 4;
    // Questions waiting for a worker; the browser keeps its own bound below it.
    static constexpr size_t kMaxWaiting = 4096;
    // Per server: seconds before asking again, and how many times; each
    // time with a fresh ID from a fresh port.
    static constexpr int kRetransSeconds = 1;
    static constexpr int kRetries = 2;
    // At most this many records of one answer are kept.
    static constexpr size_t kMaxRecords = 20000;

  private:
    struct Shared;
    static void readable(AvahiWatch*, int fd, AvahiWatchEvent events, void* self);
    void deliver();

    const AvahiPoll* poll_;
    std::shared_ptr<Shared> shared_;
    AvahiWatch* watch_ = nullptr;
};

}  // namespace kit

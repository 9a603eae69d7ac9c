// Zone transfers for unicast DNS-SD: AXFR (RFC 5936) and IXFR (RFC 1995)
// over TCP, signed with a read key when there is one, every message of the
// answer checked and bounded, and the answer applied to a ZoneCopy.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "bonjour/unicast_dns.h"
#include "bonjour/zone_copy.h"

namespace kit::unicast {

// The fudge of a signed transfer or SOA question.
inline constexpr uint16_t kTransferTsigFudge = 300;

// RFC 1982: whether serial `a` is newer than `b`.
bool serialNewer(uint32_t a, uint32_t b);

// Whether `rr` is the SOA record of `zone`; its serial.
bool isZoneSOA(const ldns_rr& rr, const DnsName& zone);
uint32_t soaSerial(const ldns_rr& soa);

// Bounds on one transfer, whatever the server sends.
struct TransferLimits {
    size_t maxRecords = 250000;   // records of the whole answer
    size_t maxBytes = 48u << 20;  // bytes of all its messages
    double totalSeconds = 30;     // the whole transfer
    double readSeconds = 5;       // each message
};

// The records of an answer to AXFR or IXFR, read message by message and
// checked as they come: the zone's SOA first and last, records of the zone
// only, class IN, the IXFR differences chained from the serial held to the
// one announced.
class TransferReader {
  public:
    using Rr = std::unique_ptr<ldns_rr, LdnsFree>;
    struct Step {
        uint32_t from = 0, to = 0;
        std::vector<Rr> removed, added;
    };
    enum class Kind { more, full, incremental, upToDate };

    // `have`: the serial of the copy held (an IXFR), none for an AXFR.
    TransferReader(const DnsName& zone, std::optional<uint32_t> have, size_t maxRecords);

    // The answer section of one message; false, with `why`, when it breaks
    // a rule (the answer is then worthless).
    bool feed(const ldns_pkt& message, std::string* why);
    // After the last message fed: whether the answer is whole, and how.
    Kind kind() const { return kind_; }
    uint32_t serial() const { return serial_; }

    std::vector<Rr> records;  // full: the zone, its SOA included
    std::vector<Step> steps;  // incremental

  private:
    bool take(Rr rr, std::string* why);
    // The rules of each place in the answer; false with `problem`.
    bool takeFirst(Rr& rr, bool soa, uint32_t serial, std::string& problem);
    bool takeSecond(Rr& rr, bool soa, uint32_t serial, std::string& problem);
    bool takeZoneRecord(Rr& rr, bool soa, uint32_t serial, std::string& problem);
    bool takeRemoved(Rr& rr, bool soa, uint32_t serial, std::string& problem);
    bool takeAdded(Rr& rr, bool soa, uint32_t serial, std::string& problem);
    bool done() const { return kind_ != Kind::more; }

    DnsName zone_;
    std::optional<uint32_t> have_;
    size_t maxRecords_;
    size_t seen_ = 0;
    uint32_t serial_ = 0;
    enum class Phase { first, second, axfr, removing, adding } phase_ = Phase::first;
    Kind kind_ = Kind::more;
};

// The copy after `reader`'s answer: a new one for a full answer, `held`
// with the steps applied for an incremental one. `changed` gets the keys
// of names whose records changed; everything when null on return.
std::optional<ZoneCopy> applyTransfer(const ZoneCopy& held, TransferReader& reader,
                                      std::set<std::string>& changed, bool& everything,
                                      std::string* why);

// The folder of the read keys: the build's default, or KIT_DNS_TRANSFER_DIR
// when the process did not gain privileges at exec (as keyFolder()).
std::string transferKeyFolder();

// The outcome of one transfer, asked and read on the calling thread.
struct Transferred {
    std::unique_ptr<TransferReader> reader;  // a whole, checked answer
    bool refused = false;  // REFUSED, NOTAUTH, a failed TSIG, no TCP: follow record by record
    std::string error;     // why there is no answer
};

// AXFR (no `have`) or IXFR from serial `have` of `zone` from `server` over
// TCP, signed with `key` when given, every message of the answer checked
// (ID, question, TSIG) and bounded by `limits`.
Transferred transferZone(const ServerAddress& server, const DnsName& zone,
                         const std::optional<TsigKey>& key, std::optional<uint32_t> have,
                         const TransferLimits& limits);

}  // namespace kit::unicast

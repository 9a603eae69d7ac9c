// A copy of one DNS zone, as a secondary server holds it: its records,
// bounded, and the answer a server would give to a question within it.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "bonjour/unicast_dns.h"
#include "bonjour/unicast_query.h"

namespace kit {

// A name as the copy files it: its wire form with A to Z in lower case
// (the labels' length bytes are never letters).
std::string dnsNameKey(const DnsName& name);

// Whether `name` is `zone` or below it (labels in any case).
bool dnsNameWithin(const DnsName& name, const DnsName& zone);

// A zone's records, bounded: the answer to any question within the zone.
class ZoneCopy {
  public:
    explicit ZoneCopy(DnsName apex = {});

    // Whether `name` is the apex or below it.
    bool covers(const DnsName& name) const;
    // The answer a server would give: records of the name and type, none
    // (with the SOA's negative TTL) for a name without that type, NXDOMAIN
    // for a name without records. Wildcards and delegations are not followed.
    DnsAnswer answer(const DnsName& name, uint16_t type) const;

    // A record added, or removed (by owner, type and data, as IXFR names
    // it); false with `why` for a record of another zone or class, one
    // already there (add) or not there (remove).
    bool add(const ldns_rr& rr, std::string* why);
    bool remove(const ldns_rr& rr, std::string* why);

    uint32_t serial() const { return serial_; }
    bool hasSOA() const { return hasSOA_; }
    size_t records() const { return records_; }
    size_t bytes() const { return bytes_; }
    const DnsName& apex() const { return apex_; }
    // The server the copy came from, as answers name it.
    void setServer(std::string server) { server_ = std::move(server); }

  private:
    struct Held {
        uint32_t ttl = 0;
        std::string rdata;  // canonical wire form: what a removal names
        DnsRecord record;   // as the browser reads it (PTR, SRV, TXT, A, AAAA)
    };
    DnsName apex_;
    std::string apexKey_;
    std::map<std::string, std::map<uint16_t, std::vector<Held>>> names_;  // by dnsNameKey
    std::map<std::string, DnsName> labels_;                               // each name's labels
    std::string server_ = "?";
    uint32_t serial_ = 0;
    uint32_t negativeTtl_ = 0;
    bool hasSOA_ = false;
    size_t records_ = 0;
    size_t bytes_ = 0;
};

}  // namespace kit

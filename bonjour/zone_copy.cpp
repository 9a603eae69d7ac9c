/*
 * Keeps an in-memory copy of one zone for answering lookups. Records sit in a map from a
 * case-folded name key to types, and each type holds a list of records with their TTL and
 * canonical rdata. The SOA is not stored there: add records its serial and negative TTL instead,
 * and answer reports NXDOMAIN for names missing from the map other than the apex. add and remove
 * keep a record count and an estimated byte size in step with the map, and remove drops emptied
 * types and names so that those names stop existing.
 */
#include "bonjour/zone_copy.h"

#include <algorithm>
#include <memory>

namespace kit {

using unicast::LdnsFree;

namespace {

// A record's share of the copy beyond its bytes: the maps' nodes.
constexpr size_t kRecordOverhead = 96;

void lowerLetters(std::string& bytes) {
    for (char& c : bytes)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
}

// Case is folded for ASCII letters only, the same as in dnsNameKey.
bool sameLabel(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// The record's data in canonical form (names in lower case, uncompressed).
std::string canonicalData(const ldns_rr& rr) {
    // The clone is made canonical in place, leaving the caller's record untouched. Only the rdata
    // is written, so TTL and owner take no part in comparisons.
    std::unique_ptr<ldns_rr, LdnsFree> copy(ldns_rr_clone(&rr));
    std::unique_ptr<ldns_buffer, LdnsFree> buffer(ldns_buffer_new(256));
    if (!copy || !buffer) return {};
    ldns_rr2canonical(copy.get());
    if (ldns_rr_rdata2buffer_wire(buffer.get(), copy.get()) != LDNS_STATUS_OK) return {};
    return std::string(reinterpret_cast<const char*>(ldns_buffer_begin(buffer.get())),
                       ldns_buffer_position(buffer.get()));
}

}  // namespace

bool dnsNameWithin(const DnsName& name, const DnsName& zone) {
    if (name.size() < zone.size()) return false;
    // Labels are held leftmost first, so the zone's labels are compared with the name's last ones.
    // For a.b.example.com in example.com, skip is 2. An empty zone matches every name.
    const size_t skip = name.size() - zone.size();
    for (size_t i = 0; i < zone.size(); ++i)
        if (!sameLabel(name[skip + i], zone[i])) return false;
    return true;
}

std::string dnsNameKey(const DnsName& name) {
    std::string key;
    for (const std::string& label : name) {
        // Length prefixes keep a.bc and ab.c apart.
        key += static_cast<char>(label.size());
        key += label;
    }
    key += '\0';
    lowerLetters(key);
    return key;
}

// ---- the copy ----------------------------------------------------------------------

ZoneCopy::ZoneCopy(DnsName apex) : apex_(std::move(apex)), apexKey_(dnsNameKey(apex_)) {}

bool ZoneCopy::covers(const DnsName& name) const {
    return !apex_.empty() && dnsNameWithin(name, apex_);
}

DnsAnswer ZoneCopy::answer(const DnsName& name, uint16_t type) const {
    DnsAnswer answer;
    answer.negativeTtl = negativeTtl_;
    const std::string key = dnsNameKey(name);
    const auto n = names_.find(key);
    // The apex exists even with no records held, because its SOA is kept apart from the map.
    if (n == names_.end() && key != apexKey_) {
        answer.status = DnsStatus::nxdomain;
        answer.reason = dnsNameText(name) + " does not exist (NXDOMAIN from " + server_ +
                        ", in the copy of its zone)";
        return answer;
    }
    answer.status = DnsStatus::ok;
    // A name that lacks the asked type gets an empty ok answer, not NXDOMAIN.
    if (n == names_.end()) return answer;
    const auto t = n->second.find(type);
    if (t == n->second.end()) return answer;
    for (const Held& held : t->second) {
        answer.records.push_back(held.record);
        answer.records.back().ttl = held.ttl;
    }
    return answer;
}

bool ZoneCopy::add(const ldns_rr& rr, std::string* why) {
    const auto fail = [&](const std::string& problem) {
        if (why) *why = problem;
        return false;
    };
    const DnsName owner = dnsNameLabels(ldns_rr_owner(&rr));
    if (ldns_rr_get_class(&rr) != LDNS_RR_CLASS_IN) return fail("a record of another class");
    if (!covers(owner)) return fail("a record of another zone (" + dnsNameText(owner) + ")");
    const auto type = static_cast<uint16_t>(ldns_rr_get_type(&rr));
    if (type == kDnsTypeSOA) {
        if (dnsNameKey(owner) != apexKey_ || ldns_rr_rd_count(&rr) < 7)
            return fail("an SOA record that is not the zone's");
        serial_ = ldns_rdf2native_int32(ldns_rr_rdf(&rr, 2));
        // The negative TTL is the lower of the SOA's own TTL and its minimum field.
        negativeTtl_ = std::min(ldns_rr_ttl(&rr), ldns_rdf2native_int32(ldns_rr_rdf(&rr, 6)));
        hasSOA_ = true;
        return true;
    }
    Held held;
    held.ttl = ldns_rr_ttl(&rr);
    held.rdata = canonicalData(rr);
    readDnsRecord(&rr, type, held.record);
    const std::string key = dnsNameKey(owner);
    auto& list = names_[key][type];
    // Duplicates are judged by canonical rdata, so a record that differs only in TTL is rejected.
    for (const Held& h : list)
        if (h.rdata == held.rdata)
            return fail("a record already there (" + dnsNameText(owner) + ")");
    bytes_ += key.size() + held.rdata.size() + held.record.data.size() + kRecordOverhead;
    ++records_;
    list.push_back(std::move(held));
    // emplace keeps the first spelling stored for a key.
    labels_.emplace(key, owner);
    return true;
}

bool ZoneCopy::remove(const ldns_rr& rr, std::string* why) {
    const DnsName owner = dnsNameLabels(ldns_rr_owner(&rr));
    const auto type = static_cast<uint16_t>(ldns_rr_get_type(&rr));
    const std::string key = dnsNameKey(owner);
    const auto n = names_.find(key);
    const auto t = n == names_.end() ? decltype(n->second.end()){} : n->second.find(type);
    if (n != names_.end() && t != n->second.end()) {
        const std::string rdata = canonicalData(rr);
        auto& list = t->second;
        for (auto h = list.begin(); h != list.end(); ++h) {
            // Matching is by canonical rdata alone and ignores TTL. An SOA is never found here,
            // because add never stores one.
            if (h->rdata != rdata) continue;
            bytes_ -= key.size() + h->rdata.size() + h->record.data.size() + kRecordOverhead;
            --records_;
            list.erase(h);
            if (list.empty()) n->second.erase(t);
            if (n->second.empty()) {
                names_.erase(n);
                labels_.erase(key);
            }
            return true;
        }
    }
    if (why) *why = "the removal of a record not there (" + dnsNameText(owner) + ")";
    return false;
}

}  // namespace kit

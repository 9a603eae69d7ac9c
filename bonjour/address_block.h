// A service's socket address in the classic layout the browser's clients
// take apart (see NetService::addresses).
#pragma once

#include <cstdint>
#include <string>

namespace kit {

// `address`: 4 bytes (IPv4) or 16 (IPv6), network order; `scope`: the
// interface index of an IPv6 address.
std::string addressBlock(const uint8_t* address, bool v6, uint16_t port, uint32_t scope = 0);

}  // namespace kit

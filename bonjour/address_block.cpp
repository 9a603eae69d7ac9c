/*
 * Packs an IPv4 or IPv6 socket address into its raw bytes, length byte first, by filling a struct
 * of byte arrays and copying it out whole.
 */
#include "bonjour/address_block.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

namespace kit {

namespace {

// Byte arrays only, so that no padding or alignment enters the layout.
struct AddressBlockIPv4 {
    uint8_t length;      // 16
    uint8_t family;      // AF_INET
    uint8_t port[2];     // big-endian
    uint8_t address[4];  // network order
    uint8_t zero[8];
};
// The length byte is set from sizeof, so these checks hold it at 16 and 28.
static_assert(sizeof(AddressBlockIPv4) == 16);

struct AddressBlockIPv6 {
    uint8_t length;       // 28
    uint8_t family;       // AF_INET6
    uint8_t port[2];      // big-endian
    uint8_t flowInfo[4];  // zero
    uint8_t address[16];  // network order
    uint8_t scope[4];     // the interface index, host order
};
static_assert(sizeof(AddressBlockIPv6) == 28);

template <typename Block>
std::string bytesOf(const Block& block) {
    return std::string(reinterpret_cast<const char*>(&block), sizeof block);
}

}  // namespace

std::string addressBlock(const uint8_t* address, bool v6, uint16_t port, uint32_t scope) {
    // High byte first, so port 8080 (0x1F90) becomes 0x1F, 0x90.
    const uint8_t portBytes[2] = {static_cast<uint8_t>(port >> 8),
                                  static_cast<uint8_t>(port & 0xFF)};
    if (!v6) {
        // Value-initialised, so the trailing zero bytes stay zero.
        AddressBlockIPv4 block{};
        block.length = sizeof block;
        block.family = AF_INET;
        std::memcpy(block.port, portBytes, sizeof block.port);
        std::memcpy(block.address, address, sizeof block.address);
        return bytesOf(block);
    }
    // Value-initialised, so the flow info stays zero.
    AddressBlockIPv6 block{};
    block.length = sizeof block;
    block.family = AF_INET6;
    std::memcpy(block.port, portBytes, sizeof block.port);
    std::memcpy(block.address, address, sizeof block.address);
    // The scope is copied in host order, unlike the port and address.
    std::memcpy(block.scope, &scope, sizeof block.scope);
    return bytesOf(block);
}

}  // namespace kit

/*
 * Builds the registry listing line for the serial number from the first line of the serial file,
 * trimmed of trailing blanks, tabs and carriage returns, and hex-encodes it into the fixed 32-byte
 * layout.
 */
#include "platform/serial.h"

#include "platform/file.h"
#include "platform/text.h"

namespace kit {

std::string registryListingFor(const std::string& serial) {
    if (serial.empty()) return {};
    unsigned char block[32] = {};
    // Characters 9 to 21 fill bytes 0 to 12 and characters 1 to 8 fill bytes 13 to 20; a
    // 10-character serial fills bytes 0, 1 and 13 to 20, and every other byte prints as 00.
    for (size_t i = 8; i < serial.size() && i < 8 + 13; ++i)
        block[i - 8] = static_cast<unsigned char>(serial[i]);
    for (size_t i = 0; i < serial.size() && i < 8; ++i)
        block[13 + i] = static_cast<unsigned char>(serial[i]);
    std::string line = "    \"serial-number\" = <";
    for (unsigned char byte : block) appendHex(line, byte);
    line += ">\n";
    return line;
}

std::string registryListing(const std::string& productSerial) {
    auto text = readWholeFile(productSerial);
    if (!text) return {};
    const size_t end = text->find('\n');
    if (end != std::string::npos) text->resize(end);
    // Firmware pads the field with blanks.
    while (!text->empty() && (text->back() == ' ' || text->back() == '\t' || text->back() == '\r'))
        text->pop_back();
    return registryListingFor(*text);
}

}  // namespace kit

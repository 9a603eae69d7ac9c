// The registry listing of the hardware serial number, filtered for the
// "serial-number" property, as the settings tool parses it.
#pragma once

#include <string>

namespace kit {

// One line: four blanks, "serial-number" = <HEX> and a line feed, where HEX is
// 64 lower-case hex digits of a 32-byte block that holds the serial's
// characters from the ninth on (at most 13) in bytes 0 to 12 and its first
// eight characters in bytes 13 to 20, zeros elsewhere. The serial is the
// first line of `productSerial`. Unreadable or empty serial: the empty text.
std::string registryListing(const std::string& productSerial = "/sys/class/dmi/id/product_serial");

// The listing line for a serial already in hand (empty serial: empty text).
std::string registryListingFor(const std::string& serial);

}  // namespace kit

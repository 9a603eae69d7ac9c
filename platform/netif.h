// The network interface listing: which interface names this computer, and
// the text the programs parse its hardware address from.
#pragma once

#include <optional>
#include <string>

namespace kit {

// "\tether " + address + " \n" for interface en0 when it exists, otherwise
// for the Ethernet interface (type 1, address not all zeros) with the lowest
// ifindex. Nothing when no interface qualifies or its address is unreadable.
// `classNet` is the sysfs folder of interfaces, replaceable by tests.
std::optional<std::string> interfaceListing(const std::string& classNet = "/sys/class/net");

}  // namespace kit

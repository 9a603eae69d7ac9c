// The hardware UUID of this computer, as the firmware reports it.
#pragma once

#include <optional>
#include <string>

namespace kit {

// The firmware's product UUID (the first line of `productUUID`), parsed to
// its 16 bytes and written back with libuuid's uuid_unparse. On failure,
// nothing, with the system's error number in `error`: the reading's own, or
// EINVAL when the file holds no UUID. `productUUID` is replaceable by tests.
std::optional<std::string> hardwareUUID(
    const std::string& productUUID = "/sys/class/dmi/id/product_uuid", int* error = nullptr);

}  // namespace kit

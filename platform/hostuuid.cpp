#include "platform/hostuuid.h"

#include <errno.h>
#include <uuid/uuid.h>

#include "platform/file.h"

namespace kit {

std::optional<std::string> hardwareUUID(const std::string& productUUID, int* error) {
    auto text = readWholeFile(productUUID);
    if (!text) {
        if (error) *error = errno;
        return std::nullopt;
    }
    // sysfs ends the value with a line feed; uuid_parse wants the bare 36 characters.
    const size_t end = text->find_first_of("\n\r \t");
    if (end != std::string::npos) text->resize(end);
    uuid_t bytes;
    if (text->size() != 36 || uuid_parse(text->c_str(), bytes) != 0) {
        if (error) *error = EINVAL;
        return std::nullopt;
    }
    char unparsed[37];
    uuid_unparse(bytes, unparsed);
    return std::string(unparsed);
}

}  // namespace kit

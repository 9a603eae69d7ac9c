// One run of the partition table tool, from its command line to its exit
// status.
#pragma once

#include <sys/types.h>

#include "partweave/device.h"

namespace partweave {

// `euid` is the effective user that runs it; only root may.
int run(int argc, char** argv, const console& io, uid_t euid);

}  // namespace partweave

// One run of the partition table tool, from its command line to its exit
// status.
#pragma once

#include <sys/types.h>

#include <cstdio>

namespace kit::partweave {

// Answers are read from `in`; `euid` is the effective user that runs it
// (only root may). Answers the exit status.
int run(int argc, char** argv, std::FILE* in, uid_t euid, std::FILE* out, std::FILE* err);

}  // namespace kit::partweave

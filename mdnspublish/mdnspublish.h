// mdnspublish: advertises one DNS-SD service whose TXT record follows the
// last complete line of a log file, until SIGTERM or SIGINT withdraws it or
// publishing fails.
#pragma once

#include <cstdio>

namespace kit::mdnspublish {

// The whole run, on the system's avahi-daemon: the exit status. SIGTERM and
// SIGINT are blocked in the calling thread and taken through a descriptor.
int run(int argc, char** argv, std::FILE* out, std::FILE* err);

}  // namespace kit::mdnspublish

#include "runelevated/launcher.h"

#include <unistd.h>

namespace kit::runelevated {

int run(int argc, char** argv, std::FILE* /*out*/, std::FILE* /*err*/) {
    // Never hand a missing command name to execvp.
    if (argc < 2 || argv[1] == nullptr) return 255;
    if (setuid(geteuid()) != 0) {
        // Not an error of ours: the command still runs, under the identities it has.
    }
    execvp(argv[1], argv + 1);
    return 255;
}

}  // namespace kit::runelevated

// Runs a command under the launcher's effective user identity.
#pragma once

#include <cstdio>

namespace kit::runelevated {

// Takes the effective user ID as the real one too, then replaces the process
// with argv[1] (looked up on PATH) and the arguments after it. Returns only
// when the command cannot be started, with the exit status to end with. The
// launcher says nothing of its own: `out` and `err` are the command's.
int run(int argc, char** argv, std::FILE* out, std::FILE* err);

}  // namespace kit::runelevated

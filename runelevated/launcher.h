// Runs a command under the launcher's effective user identity.
#pragma once

namespace runelevated {

// Takes the effective user ID as the real one too, then replaces the process
// with argv[0] (looked up on PATH) and its arguments. Returns only when the
// command cannot be started, with the exit status to end with.
int run_elevated(char* const argv[]);

}  // namespace runelevated

// byhostrename: gives every user's host-specific preference files (the
// property lists of ~/Library/Preferences/ByHost) this computer's identity.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace kit::byhostrename {

enum class Mode { macAddress, systemUUID };

// Where the host identifiers are read; tests point these at a staged tree.
struct HostSources {
    std::string classNet = "/sys/class/net";
    std::string productUUID = "/sys/class/dmi/id/product_uuid";
};

// The name `name` takes with `identity`: its part before the extension
// replaced. Nothing when the extension is not exactly "plist" or the name
// already carries the identity.
std::optional<std::string> renamedFileName(std::string_view name, std::string_view identity);

// The hardware address from an interface listing: the word before the last
// blank, which must hold exactly five colons, without its colons.
std::optional<std::string> macFromListing(std::string_view listing);

// The two identities. On failure each prints its message (the address's on
// `err`, the UUID's on `out`) and answers nothing; the caller ends with 1.
std::optional<std::string> hostMACAddr(const HostSources& sources, FILE* err);
std::optional<std::string> hostUUID(const HostSources& sources, FILE* out);

// Renames the ByHost preference files of every home folder in `usersFolder`.
// False, after a message on `err`, when the users folder cannot be read.
bool renameByHost(const std::string& usersFolder, const std::string& identity, Mode mode, FILE* out,
                  FILE* err);

void usage(const char* program, FILE* err);

// The whole program: options, identity, walk. Answers the exit status.
int run(int argc, char* argv[], const HostSources& sources, FILE* out, FILE* err);

}  // namespace kit::byhostrename

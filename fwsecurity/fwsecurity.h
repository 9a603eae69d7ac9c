// Sets the firmware's security mode or password.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "platform/efivars.h"

namespace kit::fwsecurity {

// The encoded password lives in a buffer that keeps a zero byte after it.
inline constexpr size_t kPasswordBufferSize = 255;
inline constexpr size_t kMaxPasswordLength = kPasswordBufferSize - 1;

// Each returns 0 on success, else the firmware interface's status.
uint32_t SaveSecurityMode(const kit::FirmwareOptions& options, int mode);
uint32_t SaveSecurityPassword(const kit::FirmwareOptions& options, const char* password);
uint32_t SetOFStringVariable(const kit::FirmwareOptions& options, const char* name,
                             const char* value);
uint32_t SetOFStringAsDataVariable(const kit::FirmwareOptions& options, const char* name,
                                   const uint8_t* bytes, size_t count);

// The firmware's storage form of its password: every byte XORed with 0xAA.
void XORBlockNoKey(size_t count, uint8_t* block);

// The usage that --help shows: the command line has none of its own.
void usage(std::FILE* out);

// The whole run: parses the command line, writes, reports on `out`; the
// password "-" is read from `in`. Returns the exit status. Every report,
// errors too, goes to `out`, as the firmware tool's always have: `err` is
// never written.
int run(int argc, char** argv, const kit::FirmwareOptions& options, std::FILE* in, std::FILE* out,
        std::FILE* err);

}  // namespace kit::fwsecurity

// The printed listings and texts of the partition table tool.
#pragma once

#include <cstdio>
#include <vector>

#include "partweave/disk.h"

namespace kit::partweave {

// Set by -v for one run.
extern int verbose_flag;

void usage(std::FILE* out);
void logger(const char* message, std::FILE* out);
void print_gpt(const std::vector<gpt_entry>& entries, std::FILE* out);
void print_bios_partition_table(const bios_partition_table& table, std::FILE* out);

}  // namespace kit::partweave

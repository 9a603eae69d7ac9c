/*
 * Checks that registryListing turns a file's first line, with trailing spaces and newline dropped,
 * into a listing, and gives an empty string for a blank or missing file.
 */
#include "platform/serial.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/file.h"
#include "tests/support/scratch.h"

namespace {

TEST(RegistryListing, ReadsTheFirstLineOfTheSysfsFile) {
    kit_test::ScratchFolder scratch;
    const std::string file = scratch / "product_serial";
    kit::writeFileAtomically(file, "W80123456AB   \n");
    EXPECT_EQ(kit::registryListing(file), kit::registryListingFor("W80123456AB"));
    kit::writeFileAtomically(file, "\n");
    EXPECT_EQ(kit::registryListing(file), "");
    // A file that doesn't exist is not an error here: it yields an empty listing as well.
    EXPECT_EQ(kit::registryListing(scratch / "missing"), "");
}

}  // namespace

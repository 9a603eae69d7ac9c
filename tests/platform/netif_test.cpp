/*
 * Tests interfaceListing, which picks one interface from a folder laid out like /sys/class/net. It
 * returns that interface's address as one "\tether <address> \n" line, or nullopt when none
 * qualifies. The fixture's add writes one interface's ifindex, type and address files.
 */
#include "platform/netif.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "tests/support/scratch.h"

namespace {

namespace fs = std::filesystem;

// A staged /sys/class/net.
class Interfaces : public ::testing::Test {
  protected:
    void add(const std::string& name, int ifindex, int type, const std::string& address) {
        fs::create_directory(root_ + "/" + name);
        std::ofstream(root_ + "/" + name + "/ifindex") << ifindex << "\n";
        std::ofstream(root_ + "/" + name + "/type") << type << "\n";
        std::ofstream(root_ + "/" + name + "/address") << address << "\n";
    }
    kit_test::ScratchFolder scratch_;
    const std::string root_ = scratch_.path();
};

TEST_F(Interfaces, En0WinsWhenPresent) {
    add("eth0", 2, 1, "02:00:00:00:00:01");
    add("en0", 9, 1, "00:1B:63:aa:bb:cc");
    EXPECT_EQ(kit::interfaceListing(root_), "\tether 00:1B:63:aa:bb:cc \n");
}

// lo has type 772 rather than 1, dummy0's address is all zeros, and tun0 has no address. Of eth1
// and wlan0, the lower index 3 wins.
TEST_F(Interfaces, OtherwiseLowestIndexedEthernetWithAnAddress) {
    add("lo", 1, 772, "00:00:00:00:00:00");
    add("dummy0", 2, 1, "00:00:00:00:00:00");
    add("wlan0", 5, 1, "02:00:00:00:00:05");
    add("eth1", 3, 1, "02:00:00:00:00:03");
    add("tun0", 0, 65534, "");
    EXPECT_EQ(kit::interfaceListing(root_), "\tether 02:00:00:00:00:03 \n");
}

TEST_F(Interfaces, En0WithoutAReadableAddressIsNoListing) {
    // en0 names this computer: another interface's address would be a wrong identity.
    add("eth0", 2, 1, "02:00:00:00:00:01");
    fs::create_directory(root_ + "/en0");
    // en0 exists but has no files, so the result is nullopt rather than eth0's address.
    EXPECT_EQ(kit::interfaceListing(root_), std::nullopt);
}

TEST_F(Interfaces, NoneQualifies) {
    add("lo", 1, 772, "00:00:00:00:00:00");
    EXPECT_EQ(kit::interfaceListing(root_), std::nullopt);
    // A folder that does not exist also gives nullopt.
    EXPECT_EQ(kit::interfaceListing(root_ + "/missing"), std::nullopt);
}

}  // namespace

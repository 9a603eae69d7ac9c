/*
 * Drives PellmarkTool::setComputerName against a FakeSystem whose store records each call, and
 * checks the order of the calls and the messages. A name that is absent or empty skips only its
 * own setter; lock, commit, apply and unlock happen in every row. A failed step is reported in
 * verbose mode but does not stop the steps after it.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "fakes.h"

namespace kit::pellmarktool {
namespace {

using test::FakeSystem;
using Calls = std::vector<std::string>;

// One case: the two names passed in, and the store calls expected in order.
struct Naming {
    std::optional<std::string> computer, rendezvous;
    Calls calls;
};

TEST(PellmarkSetComputerName, CallsTheStoreInOrder) {
    // nullopt and an empty string lead to the same calls.
    const Naming rows[] = {
        {"Lab 1",
         "lab1",
         {"lock(wait)", "setComputerName(Lab 1)", "setLocalHostName(lab1)", "commit", "apply",
          "unlock"}},
        {"Lab 1", "", {"lock(wait)", "setComputerName(Lab 1)", "commit", "apply", "unlock"}},
        {std::nullopt,
         "lab5",
         {"lock(wait)", "setLocalHostName(lab5)", "commit", "apply", "unlock"}},
        {std::nullopt, std::nullopt, {"lock(wait)", "commit", "apply", "unlock"}},
        {"", "", {"lock(wait)", "commit", "apply", "unlock"}},
    };
    for (const Naming& row : rows) {
        FakeSystem system;
        test::Captured out, err;
        PellmarkTool tool(out.stream(), err.stream(), system);
        tool.setDebug(true);
        tool.setVerbose(true);
        tool.setComputerName(row.computer, row.rendezvous);
        EXPECT_EQ(system.storeCalls, row.calls);
        // Each run opens the store once, under the client name "PellmarkTool".
        EXPECT_EQ(system.clients, Calls{"PellmarkTool"});
        // With debug on, the only line printed is the one about creating the store; verbose adds
        // nothing while every call succeeds.
        EXPECT_EQ(out.text(),
                  "debug: -[PellmarkTool setComputerName:rendezvousName:] creating scprefs\n");
    }
}

TEST(PellmarkSetComputerName, ReportsEveryFailureInVerboseModeAndGoesOn) {
    FakeSystem system;
    // In Answers order, lock, setComputerName, setLocalHostName, commit, apply and unlock all
    // fail.
    system.answers = {false, false, false, false, false, false};
    test::Captured out, err;
    PellmarkTool tool(out.stream(), err.stream(), system);
    tool.setVerbose(true);
    tool.setComputerName(std::string("Lab 1"), std::string("lab mac 12"));
    EXPECT_EQ(system.storeCalls,
              (Calls{"lock(wait)", "setComputerName(Lab 1)", "setLocalHostName(lab mac 12)",
                     "commit", "apply", "unlock"}));
    // The lock failure is the only message without the admin-privileges hint.
    EXPECT_EQ(out.text(),
              "could not obtain lock on scpreferences\n"
              "-[PellmarkTool _setComputerName:scPref:] Could not set computer name to: Lab 1. "
              "Ensure you have admin privs.\n"
              "-[PellmarkTool _setRendezvousName:scPref:] Could not set rendezvous name to: lab "
              "mac 12. Ensure you have admin privs.\n"
              "Could not commit changes to scpreferences. Ensure you have admin privs.\n"
              "Could not apply changes to scpreferences. Ensure you have admin privs.\n"
              "Could not close lock on scpreferences. Ensure you have admin privs.\n");

    // Without verbose mode the same failures are silent.
    test::Captured quiet;
    // The same system still makes every call fail; the only change is that verbose mode is off.
    PellmarkTool silent(quiet.stream(), err.stream(), system);
    silent.setComputerName(std::string("Lab 1"), std::string("x"));
    EXPECT_EQ(quiet.text(), "");
}

}  // namespace
}  // namespace kit::pellmarktool

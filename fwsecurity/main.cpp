/*
 * Runs the firmware security tool on the process's standard streams and firmware options.
 */
#include <cstdio>

#include "fwsecurity/fwsecurity.h"

int main(int argc, char* argv[]) {
    return kit::fwsecurity::run(argc, argv, kit::FirmwareOptions(), stdin, stdout, stderr);
}

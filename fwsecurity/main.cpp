#include "fwsecurity/fwsecurity.h"

int main(int argc, char* argv[]) {
    return fwsecurity::fwsecurity_main(argc, argv, kit::FirmwareOptions(), stdout, stdin);
}

// PellmarkTool: applies this computer's record of a settings document.
#include <iostream>

#include "pellmarktool/PellmarkTool.h"

int main(int argc, char* argv[]) {
    pellmark::System system;
    const int status = pellmark::pellmarkMain(argc, argv, std::cout, system);
    std::cout.flush();
    return status;
}

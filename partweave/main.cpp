#include <unistd.h>

#include <cstdio>

#include "partweave/partweave.h"

int main(int argc, char** argv) {
    const partweave::console io{stdin, stdout, stderr};
    const int status = partweave::run(argc, argv, io, ::geteuid());
    std::fflush(stdout);
    return status;
}

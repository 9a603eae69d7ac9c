/*
 * Hands the arguments and standard streams to the launcher's run.
 */
#include <cstdio>

#include "runelevated/launcher.h"

int main(int argc, char* argv[]) { return kit::runelevated::run(argc, argv, stdout, stderr); }

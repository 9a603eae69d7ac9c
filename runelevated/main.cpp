#include "runelevated/launcher.h"

int main(int argc, char* argv[]) {
    return runelevated::run_elevated(argc > 1 ? argv + 1 : nullptr);
}

#include <cstdio>

#include "mdnspublish/mdnspublish.h"

int main(int argc, char** argv) { return kit::mdnspublish::run(argc, argv, stdout, stderr); }

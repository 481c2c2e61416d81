// The program with its update thread's first check 2 s after start instead
// of 20 s; otherwise the same. The end-to-end tests that would wait out the
// delay run this copy, installed in the program's place.
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "shell/entry.h"

int main(int argc, char** argv) {
    quillora::RunWaits waits;
    waits.first_check = 2;
    int code = quillora::main(std::nullopt, argc, argv, waits);
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    std::_Exit(code);  // as the program does: the background threads are never joined
}

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "entry.h"

int main(int argc, char** argv) {
    int code = quillora::main(std::nullopt, argc, argv);
    // The background threads (the update thread perhaps mid-download, a
    // self-test driver, the engine's own threads) are never joined and end
    // with the process. A normal exit would run static destructors under
    // their feet, so the process ends here at once, streams flushed first.
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    std::_Exit(code);
}

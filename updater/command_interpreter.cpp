// Where the Windows command interpreter lies, off Windows: only tests and the
// Windows branch of applying, run here with a stand-in, ask for it.
#include "updater.h"

namespace quillora {

fs::path command_interpreter() { return "C:\\Windows\\System32\\cmd.exe"; }

}  // namespace quillora

// Found through /proc: the children of this process whose name starts with
// "WebKit", as pidfds.
#include <dirent.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "webkit_processes.h"

namespace quillora::webview {

std::vector<int> engine_processes() {
    std::vector<int> out;
    DIR* proc = opendir("/proc");
    if (!proc) return out;
    const pid_t self = getpid();
    while (dirent* entry = readdir(proc)) {
        char* end = nullptr;
        long pid = strtol(entry->d_name, &end, 10);
        if (*end || pid <= 0) continue;
        std::ifstream stat("/proc/" + std::string(entry->d_name) + "/stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        // "pid (name) state ppid ...": the name may hold spaces and brackets.
        size_t close_at = line.rfind(')');
        size_t open_at = line.find('(');
        if (close_at == std::string::npos || open_at == std::string::npos) continue;
        std::string name = line.substr(open_at + 1, close_at - open_at - 1);
        char state = 0;
        long ppid = 0;
        if (sscanf(line.c_str() + close_at + 1, " %c %ld", &state, &ppid) != 2) continue;
        if (ppid != self || name.rfind("WebKit", 0) != 0 || state == 'Z') continue;
        int fd = static_cast<int>(syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
        if (fd >= 0) out.push_back(fd);
    }
    closedir(proc);
    return out;
}

}  // namespace quillora::webview

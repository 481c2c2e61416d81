// Stands in for the installer and for the program in the apply tests: appends
// "<own file name> start <arg>|<arg>|..." to the file named by
// QUILLORA_RECORD, waits a second when its name starts with "setup" (so that
// anything started too early would show up between its lines), then
// appends "<own file name> end". Written with the wide API so that Hebrew
// paths come through.
#include <windows.h>
#include <shellapi.h>

#include <string>

namespace {

std::string utf8(const std::wstring& w) {
    if (w.empty()) return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
    return s;
}

void append(const std::wstring& file, const std::string& line) {
    HANDLE h = CreateFileW(file.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return;
    DWORD n = 0;
    WriteFile(h, line.data(), static_cast<DWORD>(line.size()), &n, nullptr);
    CloseHandle(h);
}

}  // namespace

int main() {
    wchar_t record[4096];
    DWORD got = GetEnvironmentVariableW(L"QUILLORA_RECORD", record, 4096);
    if (got == 0 || got >= 4096) return 3;
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    wchar_t self[32768];
    DWORD len = GetModuleFileNameW(nullptr, self, 32768);
    std::wstring path(self, len);
    std::wstring name = path.substr(path.find_last_of(L"\\/") + 1);

    std::string line = utf8(name) + " start " + utf8(path);
    for (int i = 1; i < argc; ++i) line += "|" + utf8(argv[i]);
    append(record, line + "\n");
    if (name.rfind(L"setup", 0) == 0) Sleep(1000);
    append(record, utf8(name) + " end\n");
    return 0;
}

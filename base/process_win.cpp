// Child processes through CreateProcessW. Handles are inherited only from an
// explicit list (PROC_THREAD_ATTRIBUTE_HANDLE_LIST), so a child gets its
// standard streams and nothing else of ours, whatever else is open.
#include <windows.h>

#include <memory>
#include <string>
#include <thread>

#include "failure.h"
#include "process.h"
#include "text.h"
#include "text_win.h"

namespace quillora {

namespace {

// CREATE_NO_WINDOW | CREATE_NEW_PROCESS_GROUP | DETACHED_PROCESS
constexpr DWORD DETACHED_FLAGS = 0x08000208;

struct Handle {
    HANDLE h = nullptr;
    Handle() = default;
    explicit Handle(HANDLE x) : h(x == INVALID_HANDLE_VALUE ? nullptr : x) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { reset(); }
    void reset() {
        if (h) CloseHandle(h);
        h = nullptr;
    }
};

std::string name_of(const std::filesystem::path& exe) { return path_to_utf8(exe); }

std::string reason(DWORD err) { return "Windows error " + std::to_string(err); }

// One argument as the C runtime's parser reads it back: in double quotes,
// with backslashes doubled where they come before a quote.
void append_quoted(std::wstring& line, const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += arg;
        return;
    }
    line += L'"';
    std::size_t slashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++slashes;
            continue;
        }
        if (c == L'"') line.append(slashes * 2 + 1, L'\\');
        else line.append(slashes, L'\\');
        slashes = 0;
        line += c;
    }
    line.append(slashes * 2, L'\\');
    line += L'"';
}

std::wstring command_line_of(const std::filesystem::path& exe, const std::vector<std::string>& args) {
    std::wstring line;
    append_quoted(line, exe.wstring());
    for (const auto& a : args) {
        line += L' ';
        append_quoted(line, widen(a));
    }
    return line;
}

HANDLE open_null() {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE h = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING,
                           0, nullptr);
    if (h == INVALID_HANDLE_VALUE) fail(PROCESS_ERROR, "cannot open the null device: " + reason(GetLastError()));
    return h;
}

struct AttributeList {
    std::unique_ptr<char[]> bytes;
    LPPROC_THREAD_ATTRIBUTE_LIST list = nullptr;
    HANDLE inherited[3]{};
    ~AttributeList() {
        if (list) DeleteProcThreadAttributeList(list);
    }
};

// Starts the process with in/out/err as its standard streams, which are the
// only handles it inherits. The caller closes the returned handles.
PROCESS_INFORMATION spawn(const std::filesystem::path& exe, std::wstring line, DWORD flags, HANDLE in, HANDLE out,
                          HANDLE err) {
    AttributeList attrs;
    DWORD count = 0;
    for (HANDLE h : {in, out, err}) {
        bool seen = false;
        for (DWORD i = 0; i < count; ++i) seen = seen || attrs.inherited[i] == h;
        if (!seen) attrs.inherited[count++] = h;
    }
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    attrs.bytes = std::make_unique<char[]>(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attrs.bytes.get());
    if (!InitializeProcThreadAttributeList(list, 1, 0, &size))
        fail(PROCESS_ERROR, "cannot start " + name_of(exe) + ": " + reason(GetLastError()));
    attrs.list = list;
    if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, attrs.inherited, count * sizeof(HANDLE),
                                   nullptr, nullptr))
        fail(PROCESS_ERROR, "cannot start " + name_of(exe) + ": " + reason(GetLastError()));

    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof si;
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = in;
    si.StartupInfo.hStdOutput = out;
    si.StartupInfo.hStdError = err;
    si.lpAttributeList = list;
    PROCESS_INFORMATION pi{};
    // The line is handed over exactly; CreateProcessW may write into it.
    line.push_back(L'\0');
    if (!CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, TRUE, flags | EXTENDED_STARTUPINFO_PRESENT, nullptr,
                        nullptr, &si.StartupInfo, &pi))
        fail(PROCESS_ERROR, "cannot start " + name_of(exe) + ": " + reason(GetLastError()));
    return pi;
}

void require_absolute(const std::filesystem::path& exe) {
    if (!exe.is_absolute()) fail(PROCESS_ERROR, name_of(exe) + ": not an absolute path");
}

void read_all(HANDLE pipe, std::string* into) {
    char buf[65536];
    DWORD n = 0;
    while (ReadFile(pipe, buf, sizeof buf, &n, nullptr) && n > 0) into->append(buf, n);
}

std::string seconds_text(double s) {
    std::string t = std::to_string(s);
    t.erase(t.find_last_not_of('0') + 1);
    if (!t.empty() && t.back() == '.') t.pop_back();
    return t;
}

}  // namespace

ProcessResult run_process(const std::filesystem::path& exe, const std::vector<std::string>& args, double timeout_s) {
    require_absolute(exe);
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE r_out, w_out, r_err, w_err;
    if (!CreatePipe(&r_out, &w_out, &sa, 0)) fail(PROCESS_ERROR, "pipe: " + reason(GetLastError()));
    Handle out_read(r_out), out_write(w_out);
    if (!CreatePipe(&r_err, &w_err, &sa, 0)) fail(PROCESS_ERROR, "pipe: " + reason(GetLastError()));
    Handle err_read(r_err), err_write(w_err);
    SetHandleInformation(r_out, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(r_err, HANDLE_FLAG_INHERIT, 0);
    Handle null_in(open_null());

    // The job kills the child and anything it started at the time-out.
    Handle job(CreateJobObjectW(nullptr, nullptr));
    if (!job.h) fail(PROCESS_ERROR, "cannot create a job: " + reason(GetLastError()));
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    SetInformationJobObject(job.h, JobObjectExtendedLimitInformation, &limits, sizeof limits);

    PROCESS_INFORMATION pi =
        spawn(exe, command_line_of(exe, args), CREATE_NO_WINDOW | CREATE_SUSPENDED, null_in.h, w_out, w_err);
    Handle process(pi.hProcess), thread(pi.hThread);
    AssignProcessToJobObject(job.h, process.h);
    ResumeThread(thread.h);
    // Our copies of the write ends must go, or the reads never see the end.
    out_write.reset();
    err_write.reset();

    ProcessResult result;
    std::thread out_reader(read_all, out_read.h, &result.out);
    std::thread err_reader(read_all, err_read.h, &result.err);
    const DWORD wait_ms = timeout_s <= 0 ? 0 : static_cast<DWORD>(timeout_s * 1000.0);
    const bool timed_out = WaitForSingleObject(process.h, wait_ms) == WAIT_TIMEOUT;
    if (timed_out) {
        TerminateJobObject(job.h, 1);
        WaitForSingleObject(process.h, INFINITE);
    }
    // Something the child started may still hold the pipes: the job's end
    // closes them.
    if (!timed_out) TerminateJobObject(job.h, 1);
    out_reader.join();
    err_reader.join();
    if (timed_out) fail(PROCESS_ERROR, name_of(exe) + " timed out after " + seconds_text(timeout_s) + " s");
    DWORD code = 0;
    GetExitCodeProcess(process.h, &code);
    result.status = static_cast<int>(code);
    return result;
}

void start_detached(const std::filesystem::path& exe, const std::vector<std::string>& args) {
    require_absolute(exe);
    Handle null(open_null());
    PROCESS_INFORMATION pi = spawn(exe, command_line_of(exe, args), DETACHED_FLAGS, null.h, null.h, null.h);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
}

// EXTENDED_STARTUPINFO_PRESENT is added only to pass the handle list; the
// child's own flags are exactly the given ones.
void start_windows_command(const std::filesystem::path& exe, const std::string& command_line, unsigned long flags) {
    require_absolute(exe);
    Handle null(open_null());
    PROCESS_INFORMATION pi = spawn(exe, widen(command_line), static_cast<DWORD>(flags), null.h, null.h, null.h);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
}

}  // namespace quillora

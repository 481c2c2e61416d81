// HTTPS GET on WinHTTP: the system's proxy settings and certificate store,
// the same contract as the libcurl client. Redirects are followed here, one
// by one, so that a step to anything but https is refused with a clear line.
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <utility>
#include <vector>

#include "failure.h"
#include "http.h"
#include "text_win.h"

namespace quillora {

namespace {

constexpr int MAX_REDIRECTS = 10;

// Owns one WinHTTP handle, which may be null; users test h after construction. Copying is barred
// because two owners would close the same handle twice.
struct Internet {
    HINTERNET h = nullptr;
    explicit Internet(HINTERNET x) : h(x) {}
    Internet(const Internet&) = delete;
    Internet& operator=(const Internet&) = delete;
    ~Internet() {
        if (h) WinHttpCloseHandle(h);
    }
};

// Builds the text for an error code. WinHTTP keeps its own messages in winhttp.dll, so that module
// is searched as well as the system. The fixed names below win over the looked-up text, and the
// number is always added: a time-out reads "timed out (12002)".
std::string reason(DWORD err) {
    wchar_t* text = nullptr;
    DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_FROM_SYSTEM |
                                 FORMAT_MESSAGE_IGNORE_INSERTS,
                             GetModuleHandleW(L"winhttp.dll"), err, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring w = n ? std::wstring(text, n) : std::wstring();
    if (text) LocalFree(text);
    while (!w.empty() && (w.back() == L'\n' || w.back() == L'\r' || w.back() == L' ' || w.back() == L'.')) w.pop_back();
    std::string name;
    switch (err) {
        case ERROR_WINHTTP_TIMEOUT: name = "timed out"; break;
        case ERROR_WINHTTP_SECURE_FAILURE: name = "certificate or TLS failure"; break;
        case ERROR_WINHTTP_CANNOT_CONNECT: name = "cannot connect"; break;
        case ERROR_WINHTTP_NAME_NOT_RESOLVED: name = "host name not resolved"; break;
        case ERROR_WINHTTP_CONNECTION_ERROR: name = "connection reset"; break;
        default: break;
    }
    std::string text8;
    // A message that cannot be converted must not hide the network error itself; text8 then stays
    // empty and "WinHTTP error" stands in unless a fixed name was found.
    try {
        text8 = narrow(w);
    } catch (const Failure&) {
    }
    if (name.empty()) name = text8.empty() ? "WinHTTP error" : text8;
    return name + " (" + std::to_string(err) + ")";
}

[[noreturn]] void network_failure(const std::string& url, DWORD err = GetLastError()) {
    fail(NETWORK_ERROR, reason(err) + " (" + url + ")");
}

struct Parts {
    INTERNET_SCHEME scheme = INTERNET_SCHEME_HTTPS;
    std::wstring host;
    INTERNET_PORT port = 0;
    std::wstring path;  // with the query
};

// Cuts an address into what WinHttpConnect and WinHttpOpenRequest need. An address ending in
// :8443/a?x=1 gives port 8443 and path /a?x=1. One that cannot be parsed raises NETWORK_ERROR.
Parts split(const std::string& url) {
    const std::wstring wide = widen(url);
    URL_COMPONENTS c{};
    c.dwStructSize = sizeof c;
    // A length of -1 with a null pointer asks for pointers into wide instead of copies. The parts
    // are therefore not zero-terminated, must be copied by length, and are valid only while wide
    // lives.
    c.dwSchemeLength = c.dwHostNameLength = c.dwUrlPathLength = c.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(wide.c_str(), static_cast<DWORD>(wide.size()), 0, &c))
        fail(NETWORK_ERROR, "not a valid address: " + url);
    Parts p;
    p.scheme = c.nScheme;
    p.host.assign(c.lpszHostName, c.dwHostNameLength);
    p.port = c.nPort;
    p.path.assign(c.lpszUrlPath, c.dwUrlPathLength);
    if (c.lpszExtraInfo) p.path.append(c.lpszExtraInfo, c.dwExtraInfoLength);
    // A request needs a path, so an address that ends after the host asks for the root.
    if (p.path.empty()) p.path = L"/";
    return p;
}

// Returns null when both attempts fail; the last error is then that of the second, and http_stream
// reports it.
HINTERNET open_session() {
    // The automatic proxy (the user's settings, then WPAD) where the system
    // has it, else the machine's configured proxy.
    HINTERNET s = WinHttpOpen(L"Quillora", WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                              WINHTTP_NO_PROXY_BYPASS, 0);
    if (!s)
        s = WinHttpOpen(L"Quillora", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
    return s;
}

// Reads a header as a number, or gives 0 when it cannot be read. As a status, 0 is neither a
// redirect nor 2xx, so http_stream treats it as a failure.
DWORD number_header(HINTERNET request, DWORD which) {
    DWORD value = 0, size = sizeof value;
    if (!WinHttpQueryHeaders(request, which | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX, &value, &size,
                             WINHTTP_NO_HEADER_INDEX))
        return 0;
    return value;
}

std::string location_of(HINTERNET request) {
    DWORD size = 0;
    // This call is meant to fail: with no buffer it only sets size to the bytes needed, the
    // closing zero included. A missing header gives another error and so an empty result.
    WinHttpQueryHeaders(request, WINHTTP_QUERY_LOCATION, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &size,
                        WINHTTP_NO_HEADER_INDEX);
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return {};
    std::wstring value(size / sizeof(wchar_t), L'\0');
    if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_LOCATION, WINHTTP_HEADER_NAME_BY_INDEX, value.data(), &size,
                             WINHTTP_NO_HEADER_INDEX))
        return {};
    // The second call sets size without the closing zero. For "/new" the first call asks for 10
    // bytes, or 5 characters, and the second reports 8, which trims value to 4.
    value.resize(size / sizeof(wchar_t));
    return narrow(value);
}

// A Location relative to the current address: absolute, or from the root.
std::string resolve(const std::string& base, const std::string& location) {
    if (location.find("://") != std::string::npos) return location;
    const std::size_t scheme_end = base.find("://");
    // The search starts behind "://", so the slash found is the one that begins the path.
    const std::size_t host_end = base.find('/', scheme_end + 3);
    const std::string origin = host_end == std::string::npos ? base : base.substr(0, host_end);
    if (!location.empty() && location[0] == '/') return origin + location;
    // A location without a leading slash replaces what follows the base's last slash: from
    // /a/b.txt, "c.txt" leads to /a/c.txt. If the last slash belongs to "://", the base has no
    // path and the location goes directly under the origin.
    const std::size_t last = base.rfind('/');
    return (last != std::string::npos && last > scheme_end + 2 ? base.substr(0, last + 1) : origin + "/") + location;
}

// Other 3xx answers, such as 304, are not followed and end as HTTP_ERROR in http_stream.
bool is_redirect(DWORD status) { return status == 301 || status == 302 || status == 303 || status == 307 || status == 308; }

using Clock = std::chrono::steady_clock;

// WinHTTP bounds each wait, not a whole transfer, so the transfer's limits
// are kept here: before every wait its time-out is set to what is left of
// the whole, and never above the low-speed span, so that a silent server is
// noticed within it.
struct Pace {
    // Both are references, so the objects behind them must outlive the Pace; in http_stream they
    // are its own parameters.
    const HttpLimits& limits;
    const std::string& url;
    // Set once, before the first request, so the total limit covers redirects and connecting as
    // well as the body.
    Clock::time_point start = Clock::now();
    std::deque<std::pair<Clock::time_point, DWORD>> recent;  // the last low_speed_s seconds of data
    // The sum of the sizes in recent, kept in step by arrived() so that the queue need not be
    // added up for each piece.
    unsigned long long recent_bytes = 0;

    [[noreturn]] void too_slow() const {
        fail(NETWORK_ERROR, "slower than " + std::to_string(limits.low_speed_bytes) + " bytes a second for " +
                                std::to_string(limits.low_speed_s) + " seconds from " + url);
    }
    [[noreturn]] void too_long() const {
        fail(NETWORK_ERROR, "not done within " + std::to_string(limits.total_s) + " seconds in all from " + url);
    }

    // The time-outs for the next wait, in milliseconds (0: unbounded).
    void arm(HINTERNET request) const {
        // With low_speed_s 30 and total_s 60, a wait at the start gets 30 seconds; 45 seconds in,
        // only 15 are left and the wait gets those.
        long long wait_ms = 0;
        if (limits.low_speed_s > 0) wait_ms = limits.low_speed_s * 1000LL;
        if (limits.total_s > 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  start + std::chrono::seconds(limits.total_s) - Clock::now())
                                  .count();
            // This must end the transfer here, because a remainder of 0 passed on would mean an
            // unbounded wait.
            if (left <= 0) too_long();
            wait_ms = wait_ms ? std::min<long long>(wait_ms, left) : left;
        }
        // Capped before multiplying: 2,000,000 seconds make 2,000,000,000 milliseconds, which
        // still fits an int. The value bounds name lookup and connecting separately; ms below
        // bounds each send and receive.
        const int connect_ms = static_cast<int>(std::min<long>(limits.connect_s, 2'000'000) * 1000);
        const int ms = static_cast<int>(std::min<long long>(wait_ms, 2'000'000'000LL));
        WinHttpSetTimeouts(request, connect_ms, connect_ms, ms, ms);
    }

    bool total_reached() const {
        // WinHTTP's timer may fire a little before this clock's deadline.
        return limits.total_s > 0 &&
               Clock::now() - start >= std::chrono::seconds(limits.total_s) - std::chrono::milliseconds(250);
    }

    // A wait for data that timed out: which limit ended it.
    [[noreturn]] void timed_out(DWORD err) const {
        // The total comes first, because arm() may have cut the wait short to what was left of it;
        // blaming the speed would then be wrong. The plain error remains for when neither limit
        // explains the time-out.
        if (total_reached()) too_long();
        if (limits.low_speed_s > 0) too_slow();
        network_failure(url, err);
    }

    // Keeps a sliding window of received data and raises NETWORK_ERROR when it holds too little.
    // With 1000 bytes a second over 30 seconds the window must hold 30,000 bytes; 20,000 ends the
    // transfer. This catches a server that sends often enough to avoid time-outs, yet very little.
    void arrived(DWORD n) {
        if (limits.low_speed_s <= 0) return;
        const auto now = Clock::now();
        recent.emplace_back(now, n);
        recent_bytes += n;
        const auto span = std::chrono::seconds(limits.low_speed_s);
        while (!recent.empty() && now - recent.front().first > span) {
            recent_bytes -= recent.front().second;
            recent.pop_front();
        }
        // Until a full span has passed since the start, the window cannot be expected to be full,
        // so nothing is judged.
        if (now - start >= span &&
            recent_bytes < static_cast<unsigned long long>(limits.low_speed_bytes) * limits.low_speed_s)
            too_slow();
    }
};

bool is_timeout(DWORD err) { return err == ERROR_WINHTTP_TIMEOUT || err == 10060; }  // Wine: WSAETIMEDOUT

}  // namespace

// Follows redirects hop by hop until a 2xx answer, then calls on_start once and passes the body to
// on_chunk piece by piece. It returns normally at the end of the body or when on_chunk gives
// false. Exceptions from the callbacks pass straight through, and the Internet objects close their
// handles on every way out.
void http_stream(const std::string& url, const Headers& headers, const HttpLimits& limits, std::size_t max_chunk,
                 const std::function<void()>& on_start,
                 const std::function<bool(const char*, std::size_t)>& on_chunk) {
    // A max_chunk of 0 would give an empty buffer, whose reads of 0 bytes would look like the end
    // of the body.
    const std::size_t piece_max = max_chunk ? max_chunk : 1;
    Internet session(open_session());
    if (!session.h) network_failure(url);
    Pace pace{limits, url};

    std::wstring extra;
    // WinHTTP takes the added headers as one text, each ending in a line break.
    for (const auto& [name, value] : headers) extra += widen(name + ": " + value + "\r\n");

    std::string current = url;
    for (int hop = 0;; ++hop) {
        const Parts p = split(current);
        // Checked on every hop before connecting, so no request goes out to a redirect target that
        // is not https.
        if (p.scheme != INTERNET_SCHEME_HTTPS) {
            if (hop == 0) fail(NETWORK_ERROR, "only https addresses are fetched: " + current);
            fail(NETWORK_ERROR, "redirect from https to " + current + " refused (" + url + ")");
        }
        Internet connection(WinHttpConnect(session.h, p.host.c_str(), p.port, 0));
        if (!connection.h) network_failure(current);
        Internet request(WinHttpOpenRequest(connection.h, L"GET", p.path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                            WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE));
        if (!request.h) network_failure(current);
        DWORD no_redirects = WINHTTP_DISABLE_REDIRECTS;
        // Must be set before sending. Otherwise WinHTTP could follow a redirect itself, and the
        // scheme check and hop count of this loop would not see it.
        WinHttpSetOption(request.h, WINHTTP_OPTION_DISABLE_FEATURE, &no_redirects, sizeof no_redirects);
        pace.arm(request.h);
        if (!WinHttpSendRequest(request.h, extra.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : extra.c_str(),
                                extra.empty() ? 0 : static_cast<DWORD>(-1L), WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
            !WinHttpReceiveResponse(request.h, nullptr)) {
            const DWORD err = GetLastError();
            // Before the answer has arrived only the total limit is named; other time-outs, such
            // as a failed connect, keep WinHTTP's own reason.
            if (is_timeout(err) && pace.total_reached()) pace.too_long();
            network_failure(current, err);  // also a connection that timed out
        }

        const DWORD status = number_header(request.h, WINHTTP_QUERY_STATUS_CODE);
        if (is_redirect(status)) {
            const std::string location = location_of(request.h);
            if (location.empty()) fail(HTTP_ERROR, "HTTP " + std::to_string(status) + " without a Location for " + url);
            // hop counts the redirects already followed, so ten are followed and the eleventh is
            // refused.
            if (hop >= MAX_REDIRECTS) fail(NETWORK_ERROR, "more than " + std::to_string(MAX_REDIRECTS) + " redirects (" + url + ")");
            current = resolve(current, location);
            continue;
        }
        // Stands before on_start, so the callbacks see nothing of an error page's body.
        if (status < 200 || status >= 300) fail(HTTP_ERROR, "HTTP " + std::to_string(status) + " for " + url);

        on_start();
        // The buffer's size also keeps each piece within max_chunk. A limit of 1000 gives 1000
        // bytes; one of 1 MiB gives 256 KiB.
        std::vector<char> buf(std::min<std::size_t>(piece_max, 256 * 1024));
        for (;;) {
            // Wait for some data first: a read of a whole buffer would
            // wait for all of it, however slowly it drips in.
            DWORD available = 0, n = 0;
            pace.arm(request.h);
            if (!WinHttpQueryDataAvailable(request.h, &available) ||
                (available > 0 &&
                 !WinHttpReadData(request.h, buf.data(), std::min<DWORD>(available, static_cast<DWORD>(buf.size())), &n))) {
                const DWORD err = GetLastError();
                if (is_timeout(err)) pace.timed_out(err);
                network_failure(url, err);
            }
            // At the end of the body available is 0, the read is skipped and n stays 0. An empty
            // body thus runs on_start but never on_chunk.
            if (n == 0) return;
            // Counted before the piece is handed on, so one that leaves the window too thin raises
            // the error and does not reach on_chunk. The clock also runs while on_chunk works.
            pace.arrived(n);
            if (!on_chunk(buf.data(), n)) return;
        }
    }
}

}  // namespace quillora

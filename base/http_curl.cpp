#include "http.h"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "failure.h"

namespace quillora {

namespace {

using Clock = std::chrono::steady_clock;

constexpr long MAX_REDIRECTS = 10;

struct Transfer {
    const std::function<void()>* on_start = nullptr;
    const std::function<bool(const char*, std::size_t)>* on_chunk = nullptr;
    std::size_t max_chunk = 1;
    long timeout_s = 30;
    CURL* curl = nullptr;
    bool started = false;
    bool stopped = false;      // on_chunk asked to stop: not a failure
    bool stalled = false;      // no data for longer than the time-out
    bool bad_status = false;   // the final status was outside 2xx
    long status = 0;
    std::exception_ptr error;  // a failure thrown by a callback
    Clock::time_point last_data = Clock::now();
};

bool status_ok(long status) { return status >= 200 && status < 300; }

// The first piece of the final response's body: the status is known by now.
bool begin_body(Transfer& t) {
    if (t.started) return true;
    curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &t.status);
    if (!status_ok(t.status)) {
        t.bad_status = true;
        return false;
    }
    t.started = true;
    try {
        (*t.on_start)();
    } catch (...) {
        t.error = std::current_exception();
        return false;
    }
    return true;
}

size_t on_write(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    std::size_t n = size * count;
    t.last_data = Clock::now();
    if (!begin_body(t)) return 0;
    try {
        for (std::size_t at = 0; at < n; at += t.max_chunk) {
            std::size_t piece = std::min(t.max_chunk, n - at);
            if (!(*t.on_chunk)(data + at, piece)) {
                t.stopped = true;
                return 0;
            }
        }
    } catch (...) {
        t.error = std::current_exception();
        return 0;
    }
    return n;
}

size_t on_header(char*, size_t size, size_t count, void* user) {
    static_cast<Transfer*>(user)->last_data = Clock::now();
    return size * count;
}

// Called about once a second, also while nothing arrives: a wait for data
// longer than the time-out ends the transfer, however long the whole takes.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& t = *static_cast<Transfer*>(user);
    if (Clock::now() - t.last_data > std::chrono::seconds(t.timeout_s)) {
        t.stalled = true;
        return 1;
    }
    return 0;
}

// libcurl does not read SSL_CERT_FILE: add that bundle to the trusted store
// beside the system's certificates.
CURLcode on_ssl_ctx(CURL*, void* ssl_ctx, void*) {
    const char* bundle = std::getenv("SSL_CERT_FILE");
    if (bundle && *bundle) {
        X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
        if (!store || X509_STORE_load_file(store, bundle) != 1) return CURLE_SSL_CACERT_BADFILE;
    }
    return CURLE_OK;
}

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlFree {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistFree {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

void http_stream(const std::string& url, const Headers& headers, long timeout_s, std::size_t max_chunk,
                 const std::function<void()>& on_start,
                 const std::function<bool(const char*, std::size_t)>& on_chunk) {
    global_init();
    std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
    if (!curl) fail(NETWORK_ERROR, "cannot start an HTTP transfer");
    std::unique_ptr<curl_slist, SlistFree> list;
    for (const auto& [name, value] : headers) {
        curl_slist* next = curl_slist_append(list.get(), (name + ": " + value).c_str());
        if (!next) fail(NETWORK_ERROR, "cannot set the request headers");
        list.release();
        list.reset(next);
    }

    Transfer t;
    t.on_start = &on_start;
    t.on_chunk = &on_chunk;
    t.max_chunk = max_chunk ? max_chunk : 1;
    t.timeout_s = timeout_s;
    t.curl = curl.get();
    char error_text[CURL_ERROR_SIZE] = "";
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, list.get());
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, MAX_REDIRECTS);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, on_ssl_ctx);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, timeout_s);
    curl_easy_setopt(c, CURLOPT_BUFFERSIZE, 256L * 1024);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_write);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);

    t.last_data = Clock::now();
    CURLcode rc = curl_easy_perform(c);

    if (t.error) std::rethrow_exception(t.error);
    if (t.stopped) return;
    if (t.bad_status) fail(HTTP_ERROR, "HTTP " + std::to_string(t.status) + " for " + url);
    if (t.stalled) fail(NETWORK_ERROR, "no data for more than " + std::to_string(timeout_s) + " seconds from " + url);
    if (rc != CURLE_OK) {
        std::string why = *error_text ? error_text : curl_easy_strerror(rc);
        fail(NETWORK_ERROR, why + " (" + url + ")");
    }
    // A body-less answer never reached on_write.
    if (!begin_body(t)) {
        if (t.error) std::rethrow_exception(t.error);
        fail(HTTP_ERROR, "HTTP " + std::to_string(t.status) + " for " + url);
    }
}

}  // namespace quillora

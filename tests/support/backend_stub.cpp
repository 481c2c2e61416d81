/*
 * Runs small HTTP servers on the loopback address for tests, each listening on its own thread and
 * recording what it receives in a StubServer. The start functions register their routes first and
 * then call serve, which binds the port, starts the thread and returns once the server is running.
 * A backend that is down runs no server and just holds its port with a bound socket. Handlers keep
 * a plain pointer to the StubServer, so it must outlive the thread, which its destructor ensures.
 * Its lock guards the recorded keys and reports, which handlers write while a test may be reading.
 */
#include "backend_stub.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <stdexcept>

namespace quillora::test {

namespace {

using Clock = std::chrono::steady_clock;

// A page opened from a file address has the origin "null".
void allow_cross_origin(const httplib::Request& req, httplib::Response& res) {
    // The caller's origin is echoed back, and the wildcard is used only when none was sent. As the
    // answer depends on the origin, Vary tells caches to keep the answers apart.
    res.set_header("Access-Control-Allow-Origin", req.has_header("Origin") ? req.get_header_value("Origin") : "*");
    res.set_header("Access-Control-Allow-Headers", "apikey, content-type");
    res.set_header("Access-Control-Allow-Methods", "POST");
    res.set_header("Vary", "Origin");
}

// Binding happens on the calling thread, so a port that can't be had is thrown to the caller; an
// exception leaving the server thread would end the process. Port 0 takes any free port and
// ignores the wait.
void serve(StubServer& s, int port, double wait_s) {
    // This runs before routing, so requests without a matching route count too, and a preflight
    // followed by its POST counts as two. Unhandled passes the request on to the routes.
    s.server->set_pre_routing_handler([&s](const httplib::Request&, httplib::Response&) {
        ++s.requests;
        return httplib::Server::HandlerResponse::Unhandled;
    });
    const auto until = Clock::now() + std::chrono::duration<double>(wait_s);
    if (port == 0) {
        s.port = s.server->bind_to_any_port("127.0.0.1");
        if (s.port <= 0) throw std::runtime_error("stub: no free port");
    } else {
        // The deadline is checked after a failed attempt, so the port is tried at least once even
        // with a wait of zero.
        while (!s.server->bind_to_port("127.0.0.1", port)) {
            if (Clock::now() > until) throw std::runtime_error("stub: port " + std::to_string(port) + " stays taken");
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        s.port = port;
    }
    s.thread = std::thread([&s] { s.server->listen_after_bind(); });
    while (!s.server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// Binds without listening: the port stays ours and every connection is refused.
int hold_port(int port, double wait_s) {
    const auto until = Clock::now() + std::chrono::duration<double>(wait_s);
    for (;;) {
        // Each attempt uses a new socket, and a failed one is closed before the next. The
        // descriptor returned belongs to the caller, who must keep it open for as long as the port
        // is to be held.
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0) throw std::runtime_error("stub: no socket");
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return fd;
        ::close(fd);
        if (Clock::now() > until) throw std::runtime_error("stub: port " + std::to_string(port) + " stays taken");
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

}  // namespace

StubServer::StubServer() : server(std::make_unique<httplib::Server>()) {}

StubServer::~StubServer() {
    // Stopping comes first because it makes the listening call return; joining before that would
    // wait forever. A backend that is down has no thread to join, only the held socket to close.
    if (server->is_running()) server->stop();
    if (thread.joinable()) thread.join();
    if (held_socket >= 0) ::close(held_socket);
}

std::unique_ptr<StubServer> start_backend(int port, const std::string& key, BackendMode mode, double wait_s) {
    auto s = std::make_unique<StubServer>();
    if (mode == BackendMode::down) {
        s->held_socket = hold_port(port, wait_s);
        s->port = port;
        return s;
    }
    // The object stays at the same heap address when the unique_ptr is returned, so handlers can
    // go on using this pointer.
    StubServer* raw = s.get();
    s->server->Options(PROBE_PATH, [raw](const httplib::Request& req, httplib::Response& res) {
        ++raw->preflights;
        allow_cross_origin(req, res);
        res.status = 204;
    });
    s->server->Post(PROBE_PATH, [raw, key, mode](const httplib::Request& req, httplib::Response& res) {
        ++raw->posts;
        // A missing header gives an empty string, so a request without a key is still recorded, as
        // an empty entry.
        std::string got = req.get_header_value("apikey");
        {
            std::lock_guard<std::mutex> hold(raw->lock);
            raw->apikeys.push_back(got);
        }
        allow_cross_origin(req, res);
        // Only the answer mode accepts, and only with the exact key. In the other serving modes
        // even the right key gets 401.
        bool accepted = mode == BackendMode::answer && got == key;
        res.status = accepted ? 200 : 401;
        res.set_content(accepted ? "[]" : R"({"message":"Invalid API key"})", "application/json");
    });
    serve(*s, port, wait_s);
    return s;
}

std::unique_ptr<StubServer> start_outside(int port, double wait_s) {
    auto s = std::make_unique<StubServer>();
    s->server->Get(".*", [](const httplib::Request& req, httplib::Response& res) {
        allow_cross_origin(req, res);
        res.set_content("outside", "text/plain");
    });
    serve(*s, port, wait_s);
    return s;
}

std::unique_ptr<StubServer> start_reporter() {
    auto s = std::make_unique<StubServer>();
    StubServer* raw = s.get();
    s->server->Post("/report", [raw](const httplib::Request& req, httplib::Response& res) {
        {
            // The report is stored before the reply is sent, so a client that has received "ok"
            // can rely on it being counted.
            std::lock_guard<std::mutex> hold(raw->lock);
            raw->reports.push_back(req.body);
        }
        allow_cross_origin(req, res);
        res.set_content("ok", "text/plain");
    });
    serve(*s, 0, 0);
    return s;
}

// Returns as soon as at least n reports are in, so n of zero succeeds at once. The lock is
// released before each sleep, or the handler could not add the reports being waited for.
bool wait_reports(StubServer& s, std::size_t n, double timeout_s) {
    const auto until = Clock::now() + std::chrono::duration<double>(timeout_s);
    for (;;) {
        {
            std::lock_guard<std::mutex> hold(s.lock);
            if (s.reports.size() >= n) return true;
        }
        if (Clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

int local_port(const std::string& origin) {
    std::smatch m;
    static const std::regex pattern(R"(^http://127\.0\.0\.1:([0-9]{1,5})$)");
    return std::regex_match(origin, m, pattern) ? std::stoi(m[1]) : 0;
}

}  // namespace quillora::test

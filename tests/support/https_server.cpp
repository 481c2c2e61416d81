#include "https_server.h"

#include <httplib.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <stdexcept>

namespace quillora::test {

namespace {

constexpr std::size_t PIECE = 1 << 20;

// Sleeps in short steps so that stopping the server never waits for a stall.
void nap(const HttpsServer& s, double seconds) {
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!s.stopping && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

bool send(httplib::DataSink& sink, const std::string& body, std::size_t from, std::size_t to) {
    for (std::size_t at = from; at < to; at += PIECE)
        if (!sink.write(body.data() + at, std::min(PIECE, to - at))) return false;
    return true;
}

std::string lower(std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

void answer(HttpsServer& s, const std::shared_ptr<const Route>& r, httplib::Response& res) {
    if (!r->location.empty()) {
        std::string to = r->location[0] == '/' ? url_of(s, r->location) : r->location;
        res.set_redirect(to, 302);
        return;
    }
    res.status = r->status;
    const std::string type = "application/octet-stream";
    const std::string& body = r->body;
    if (r->endless) {
        res.set_chunked_content_provider(type, [&s, r](std::size_t, httplib::DataSink& sink) {
            const std::string filler = r->body.empty() ? std::string(65536, '\0') : r->body;
            while (!s.stopping)
                if (!sink.write(filler.data(), filler.size())) return false;
            return false;
        });
        return;
    }
    if (r->announce > body.size()) {
        // Announces more than it sends, then drops the connection.
        res.set_content_provider(r->announce, type, [&s, r](std::size_t, std::size_t, httplib::DataSink& sink) {
            send(sink, r->body, 0, r->body.size());
            nap(s, 0.2);
            return false;
        });
        return;
    }
    if (body.empty()) {
        res.set_content("", type);
        return;
    }
    res.set_content_provider(body.size(), type, [&s, r](std::size_t offset, std::size_t, httplib::DataSink& sink) {
        const std::string& b = r->body;
        if (offset != 0) return send(sink, b, offset, b.size());
        if (r->stall_seconds > 0) {
            std::size_t first = std::min(r->stall_after, b.size());
            if (!send(sink, b, 0, first)) return false;
            nap(s, r->stall_seconds);
            return send(sink, b, first, b.size());
        }
        if (r->drip_every > 0) {
            for (std::size_t i = 0; i < b.size(); ++i) {
                if (!sink.write(b.data() + i, 1)) return false;
                if (i + 1 < b.size()) nap(s, r->drip_every);
            }
            return true;
        }
        if (r->pace_bytes > 0) {
            for (std::size_t at = 0; at < b.size(); at += r->pace_bytes) {
                if (!send(sink, b, at, std::min(b.size(), at + r->pace_bytes))) return false;
                nap(s, r->pace_seconds);
            }
            return true;
        }
        return send(sink, b, 0, b.size());
    });
}

}  // namespace

Route answer_body(std::string body) {
    Route r;
    r.body = std::move(body);
    return r;
}

Route answer_status(int status, std::string body) {
    Route r = answer_body(std::move(body));
    r.status = status;
    return r;
}

Route answer_redirect(std::string to) {
    Route r;
    r.location = std::move(to);
    return r;
}

Route answer_stalling(std::string body, std::size_t after, double seconds) {
    Route r = answer_body(std::move(body));
    r.stall_after = after;
    r.stall_seconds = seconds;
    return r;
}

Route answer_dripping(std::string body, double every) {
    Route r = answer_body(std::move(body));
    r.drip_every = every;
    return r;
}

Route answer_endless(std::string filler) {
    Route r = answer_body(std::move(filler));
    r.endless = true;
    return r;
}

Route answer_broken(std::string body, std::size_t announce) {
    Route r = answer_body(std::move(body));
    r.announce = announce;
    return r;
}

Route answer_paced(std::string body, std::size_t bytes, double seconds) {
    Route r = answer_body(std::move(body));
    r.pace_bytes = bytes;
    r.pace_seconds = seconds;
    return r;
}

HttpsServer::~HttpsServer() {
    stopping = true;
    if (server) server->stop();
    if (thread.joinable()) thread.join();
}

void set_route(HttpsServer& s, const std::string& path, Route r) {
    auto shared = std::make_shared<const Route>(std::move(r));
    std::lock_guard<std::mutex> hold(s.lock);
    s.routes[path] = std::move(shared);
}

std::unique_ptr<HttpsServer> start_https_server(std::map<std::string, Route> routes, const TestCa& ca) {
    auto s = std::make_unique<HttpsServer>();
    for (auto& [path, r] : routes) set_route(*s, path, std::move(r));
    s->server = std::make_unique<httplib::SSLServer>(ca.cert_pem.c_str(), ca.key_pem.c_str());
    if (!s->server->is_valid()) throw std::runtime_error("test HTTPS server: bad certificate or key");
    HttpsServer* self = s.get();
    s->server->Get(".*", [self](const httplib::Request& req, httplib::Response& res) {
        std::shared_ptr<const Route> r;
        {
            std::lock_guard<std::mutex> hold(self->lock);
            ++self->hits[req.path];
            Request seen;
            for (const auto& [name, value] : req.headers) seen.headers[lower(name)] = value;
            self->last[req.path] = std::move(seen);
            auto it = self->routes.find(req.path);
            if (it != self->routes.end()) r = it->second;
        }
        if (!r) {
            res.status = 404;
            res.set_content("not found", "text/plain");
            return;
        }
        answer(*self, r, res);
    });
    s->port = s->server->bind_to_any_port("127.0.0.1");
    if (s->port <= 0) throw std::runtime_error("test HTTPS server: cannot bind 127.0.0.1");
    s->thread = std::thread([self] { self->server->listen_after_bind(); });
    // stop() before the loop runs would be lost, and the thread never ends.
    while (!s->server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return s;
}

int hits(HttpsServer& s, const std::string& path) {
    std::lock_guard<std::mutex> hold(s.lock);
    auto it = s.hits.find(path);
    return it == s.hits.end() ? 0 : it->second;
}

int total_hits(HttpsServer& s) {
    std::lock_guard<std::mutex> hold(s.lock);
    int n = 0;
    for (const auto& [path, count] : s.hits) n += count;
    return n;
}

Request last_request(HttpsServer& s, const std::string& path) {
    std::lock_guard<std::mutex> hold(s.lock);
    auto it = s.last.find(path);
    return it == s.last.end() ? Request{} : it->second;
}

std::string url_of(const HttpsServer& s, const std::string& path) {
    return "https://127.0.0.1:" + std::to_string(s.port) + path;
}

ServerProcess::~ServerProcess() {
    if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
}

std::unique_ptr<ServerProcess> fork_https_server(std::map<std::string, Route> routes, const TestCa& ca) {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("test HTTPS server: pipe");
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("test HTTPS server: fork");
    if (pid == 0) {
        close(fds[0]);
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(1);
        int port = 0;
        try {
            static auto s = start_https_server(std::move(routes), ca);
            port = s->port;
        } catch (...) {
        }
        (void)!write(fds[1], &port, sizeof port);
        close(fds[1]);
        if (port == 0) _exit(1);
        for (;;) pause();
    }
    close(fds[1]);
    auto p = std::make_unique<ServerProcess>();
    p->pid = pid;
    if (read(fds[0], &p->port, sizeof p->port) != sizeof p->port || p->port == 0) {
        close(fds[0]);
        throw std::runtime_error("test HTTPS server: the server process did not start");
    }
    close(fds[0]);
    return p;
}

std::string url_of(const ServerProcess& s, const std::string& path) {
    return "https://127.0.0.1:" + std::to_string(s.port) + path;
}

}  // namespace quillora::test

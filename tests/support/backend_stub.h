// Local HTTP servers that stand in for the page's backend service and for an
// outside host during end-to-end runs. Plain http on 127.0.0.1: a page opened
// from a file address may reach it, and no certificate is needed.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace quillora::test {

enum class BackendMode {
    answer,      // 200 for the right key, 401 for any other
    refuse_key,  // 401 whatever the key
    down,        // the port is held but nobody listens: connections are refused
};

struct StubServer {
    std::unique_ptr<httplib::Server> server;
    std::thread thread;
    int held_socket = -1;  // BackendMode::down
    int port = 0;

    std::atomic<int> requests{0};    // every request, any method and path
    std::atomic<int> preflights{0};  // OPTIONS
    std::atomic<int> posts{0};       // POST to the probe's path

    std::mutex lock;
    std::vector<std::string> apikeys;  // the apikey header of every probe POST
    std::vector<std::string> reports;  // bodies of POST /report

    StubServer();
    ~StubServer();  // stops the server and frees the port
};

// The path of the backend request that the self-test probe sends.
inline constexpr const char* PROBE_PATH = "/rest/v1/rpc/disabled_items";

// Port 0 takes any free port. A fixed port that another test process holds is
// waited for (up to wait_s), so tests that need the same fixed port take turns.
std::unique_ptr<StubServer> start_backend(int port, const std::string& key, BackendMode mode = BackendMode::answer,
                                          double wait_s = 600);

// Answers every GET with 200 "outside": reachable whenever a page may reach it.
std::unique_ptr<StubServer> start_outside(int port, double wait_s = 600);

// Records the bodies of POST /report (a page's way to tell a test what it saw).
std::unique_ptr<StubServer> start_reporter();

// Waits until `reports` has at least n entries; false at the time-out.
bool wait_reports(StubServer& s, std::size_t n, double timeout_s);

// The port of an origin "http://127.0.0.1:<port>", or 0 for any other origin.
int local_port(const std::string& origin);

}  // namespace quillora::test

// A local HTTPS server for the updater's tests: 127.0.0.1 on an ephemeral
// port, certificate from test_ca(), routes whose behaviour each test sets.
#pragma once

#include <atomic>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <sys/types.h>

#include "test_ca.h"

namespace httplib {
class SSLServer;
}

namespace quillora::test {

// How one path answers. The defaults send `body` whole with status 200.
struct Route {
    int status = 200;
    std::string body;
    std::string location;         // set: answer 302 to this address (a path or a full URL)
    std::size_t stall_after = 0;  // with stall_seconds: send this many bytes, then go quiet
    double stall_seconds = 0;
    double drip_every = 0;        // send one byte, then wait this long, and so on
    bool endless = false;         // send `body` (or zeros) again and again, no length
    std::size_t announce = 0;     // Content-Length larger than the body: send the body, then close
    std::size_t pace_bytes = 0;   // with pace_seconds: send this many bytes per pause
    double pace_seconds = 0;
};

// The kinds of answer, one by one.
Route answer_body(std::string body);
Route answer_status(int status, std::string body = "");
Route answer_redirect(std::string to);  // a path on the same server or a full URL
Route answer_stalling(std::string body, std::size_t after, double seconds);
Route answer_dripping(std::string body, double every);
Route answer_endless(std::string filler = "");
Route answer_broken(std::string body, std::size_t announce);
Route answer_paced(std::string body, std::size_t bytes, double seconds);

struct Request {
    std::map<std::string, std::string> headers;  // names in lower case
};

struct HttpsServer {
    std::unique_ptr<httplib::SSLServer> server;
    std::thread thread;
    int port = 0;
    std::atomic<bool> stopping{false};
    std::mutex lock;  // guards the maps below
    std::map<std::string, std::shared_ptr<const Route>> routes;  // shared with requests in flight
    std::map<std::string, int> hits;
    std::map<std::string, Request> last;  // the latest request per path

    ~HttpsServer();
};

// Starts a server on its own thread, serving these routes (more can be set
// later with set_route). Unknown paths answer 404.
std::unique_ptr<HttpsServer> start_https_server(std::map<std::string, Route> routes = {},
                                                const TestCa& ca = test_ca());
void set_route(HttpsServer& s, const std::string& path, Route r);
int hits(HttpsServer& s, const std::string& path);
int total_hits(HttpsServer& s);
Request last_request(HttpsServer& s, const std::string& path);
// "https://127.0.0.1:<port><path>"
std::string url_of(const HttpsServer& s, const std::string& path = "/");

// The same server in a child process of its own (for tests that fork or kill
// other processes, and for measuring a client without the server's load).
// Call it while the caller has no other threads. Routes are fixed at start.
struct ServerProcess {
    pid_t pid = -1;
    int port = 0;
    ~ServerProcess();
};
std::unique_ptr<ServerProcess> fork_https_server(std::map<std::string, Route> routes, const TestCa& ca = test_ca());
std::string url_of(const ServerProcess& s, const std::string& path = "/");

}  // namespace quillora::test

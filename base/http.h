// HTTPS GET on libcurl: certificates verified (system store, plus the bundle
// named by SSL_CERT_FILE), redirects followed, a time-out on connecting and on
// every wait for data, a status outside 2xx a failure.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace quillora {

using Headers = std::vector<std::pair<std::string, std::string>>;

// Streams the body to on_chunk in pieces of at most max_chunk bytes; on_chunk
// returns false to stop the transfer early (not a failure). on_start runs
// once the response has arrived (status checked), before the first chunk.
void http_stream(const std::string& url, const Headers& headers, long timeout_s, std::size_t max_chunk,
                 const std::function<void()>& on_start,
                 const std::function<bool(const char*, std::size_t)>& on_chunk);

}  // namespace quillora

#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

// The largest response body that httpGet collects.
inline constexpr std::size_t MAX_RESPONSE_BODY_BYTES = std::size_t{256} << 20;

// The largest raw file that a download pipeline reads back: a body of the largest size, as
// indented text.
inline constexpr std::size_t MAX_RAW_FILE_BYTES = std::size_t{1} << 30;

// One blocking HTTP GET: at most 10 redirects followed (to http or https only), the server's
// certificate and host name verified against the system's CA bundle, the transfer abandoned
// when it stays below `lowSpeedLimit` bytes per second for `lowSpeedTime` seconds.
struct HttpGetRequest {
  std::string url;
  std::string userAgent;             // none when empty
  std::vector<std::string> headers;  // "Name: value", sent in this order
  bool verbose = false;  // the client's trace on standard error, through printTraceLines
  long lowSpeedLimit = 1;
  long lowSpeedTime = 120;
};

struct HttpGetOutcome {
  // The client's message when the transfer failed (a body past MAX_RESPONSE_BODY_BYTES
  // included); nothing when it completed.
  std::optional<std::string> failure;
  // The status code of the last response received; 0 when none came.
  long status = 0;
};

// Performs the request, handing every received chunk of the body to `onChunk`, whatever the
// status. Throws std::runtime_error when the request cannot be prepared.
HttpGetOutcome httpGet(const HttpGetRequest& request,
                       const std::function<void(std::string_view)>& onChunk);

// "HTTP status N" when a completed transfer's status is not 2xx; nothing otherwise.
std::optional<std::string> statusFailure(const HttpGetOutcome& outcome);

// `text` with every byte but the unreserved ones (letters, digits, "-", ".", "_", "~")
// written as "%XX", for use as one path segment or query value of a URL.
std::string percentEncoded(std::string_view text);

}  // namespace velmora

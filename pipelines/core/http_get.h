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

// One blocking HTTP GET: at most 10 redirects followed (to http or https only), the server's
// certificate and host name verified against the system's CA bundle, the transfer abandoned
// when it stays below `lowSpeedLimit` bytes per second for `lowSpeedTime` seconds.
struct HttpGetRequest {
  std::string url;
  std::string userAgent;             // none when empty
  std::vector<std::string> headers;  // "Name: value", sent in this order
  bool verbose = false;              // the client's own trace on standard error
  long lowSpeedLimit = 1;
  long lowSpeedTime = 120;
};

// Performs the request, handing every received chunk of the body to `onChunk`, whatever the
// status. Returns the client's message when the transfer failed (a body past
// MAX_RESPONSE_BODY_BYTES included), nothing when it completed. Throws std::runtime_error when
// the request cannot be prepared.
std::optional<std::string> httpGet(const HttpGetRequest& request,
                                   const std::function<void(std::string_view)>& onChunk);

// `text` with every byte but the unreserved ones (letters, digits, "-", ".", "_", "~")
// written as "%XX", for use as one path segment or query value of a URL.
std::string percentEncoded(std::string_view text);

}  // namespace velmora

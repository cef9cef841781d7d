/*
 * Performs one blocking GET through libcurl and returns transfer failures in the outcome rather
 * than throwing them. httpGet builds the header list, configures an easy handle and points the
 * write callback at a Receiver, which counts the bytes and forwards each chunk. The debug callback
 * sends the verbose trace to printTraceLines. statusFailure then turns a completed transfer with a
 * non-2xx status into a message, and percentEncoded is a separate helper for building URLs.
 */
#include "pipelines/core/http_get.h"

#include <curl/curl.h>

#include <memory>
#include <stdexcept>

#include "pipelines/core/pipeline_log.h"

namespace velmora {

namespace {

struct CurlDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct HeaderListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

using ChunkHandler = std::function<void(std::string_view)>;

// Shared with receiveChunk through CURLOPT_WRITEDATA; `received` never exceeds
// MAX_RESPONSE_BODY_BYTES, and `tooLarge` tells httpGet that the abort came from the size cap.
struct Receiver {
  const ChunkHandler& onChunk;
  std::size_t received = 0;
  bool tooLarge = false;
};

std::size_t receiveChunk(char* data, std::size_t size, std::size_t count, void* receiverData) {
  Receiver& receiver = *static_cast<Receiver*>(receiverData);
  const std::size_t length = size * count;
  // Written as a subtraction so the sum cannot overflow: `received` stays at most the cap, so the
  // difference is the room left. Returning a count other than `length` makes libcurl abort with a
  // write error.
  if (length > MAX_RESPONSE_BODY_BYTES - receiver.received) {
    receiver.tooLarge = true;
    return 0;
  }
  receiver.received += length;
  receiver.onChunk(std::string_view(data, length));
  return length;
}

// The client's verbose trace: its own notes and the headers each way, every line escaped; the
// bodies are left out, as the client's default trace leaves them.
int printTrace(CURL*, curl_infotype type, char* data, std::size_t size, void*) {
  const char* prefix = type == CURLINFO_TEXT         ? "* "
                       : type == CURLINFO_HEADER_IN  ? "< "
                       : type == CURLINFO_HEADER_OUT ? "> "
                                                     : nullptr;
  if (prefix == nullptr) {
    return 0;
  }
  try {
    printTraceLines(prefix, std::string_view(data, size));
  } catch (...) {
    // Nothing may leave the client's callback; a trace line that cannot be made is dropped.
  }
  return 0;
}

template <typename Value>
void setOption(CURL* handle, CURLoption option, Value value) {
  const CURLcode result = curl_easy_setopt(handle, option, value);
  if (result != CURLE_OK) {
    throw std::runtime_error(std::string("HTTP client option refused: ") +
                             curl_easy_strerror(result));
  }
}

std::unique_ptr<curl_slist, HeaderListDeleter> headerList(const std::vector<std::string>& lines) {
  std::unique_ptr<curl_slist, HeaderListDeleter> headers;
  for (const std::string& line : lines) {
    // curl_slist_append returns the list head, which is the new node on the first call. On failure
    // it leaves the old list untouched, so `headers` still frees that list as the exception
    // unwinds.
    curl_slist* const list = curl_slist_append(headers.get(), line.c_str());
    if (list == nullptr) {
      throw std::runtime_error("The HTTP client cannot be set up");
    }
    // The old head is part of the returned list, so ownership moves to `list` without freeing
    // anything. An empty `lines` leaves the pointer null, and then no header option is set.
    static_cast<void>(headers.release());
    headers.reset(list);
  }
  return headers;
}

}  // namespace

HttpGetOutcome httpGet(const HttpGetRequest& request, const ChunkHandler& onChunk) {
  // Declared before the handle, which may use them until it is cleaned up.
  char error[CURL_ERROR_SIZE] = {};
  Receiver receiver{onChunk};
  const std::unique_ptr<curl_slist, HeaderListDeleter> headers = headerList(request.headers);
  const std::unique_ptr<CURL, CurlDeleter> handle(curl_easy_init());
  if (!handle) {
    throw std::runtime_error("The HTTP client cannot be set up");
  }
  CURL* const curl = handle.get();
  setOption(curl, CURLOPT_ERRORBUFFER, error);
  setOption(curl, CURLOPT_URL, request.url.c_str());
  if (!request.userAgent.empty()) {
    setOption(curl, CURLOPT_USERAGENT, request.userAgent.c_str());
  }
  if (headers) {
    setOption(curl, CURLOPT_HTTPHEADER, headers.get());
  }
  setOption(curl, CURLOPT_FOLLOWLOCATION, 1L);
  setOption(curl, CURLOPT_MAXREDIRS, 10L);
  setOption(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  setOption(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  setOption(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  setOption(curl, CURLOPT_LOW_SPEED_LIMIT, request.lowSpeedLimit);
  setOption(curl, CURLOPT_LOW_SPEED_TIME, request.lowSpeedTime);
  setOption(curl, CURLOPT_NOSIGNAL, 1L);
  setOption(curl, CURLOPT_DEBUGFUNCTION, &printTrace);
  setOption(curl, CURLOPT_VERBOSE, request.verbose ? 1L : 0L);
  setOption(curl, CURLOPT_WRITEFUNCTION, &receiveChunk);
  setOption(curl, CURLOPT_WRITEDATA, static_cast<void*>(&receiver));
  const CURLcode result = curl_easy_perform(curl);
  HttpGetOutcome outcome;
  // A transfer that fails before any response leaves the code at 0, and a failed query is also
  // mapped to 0.
  if (curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &outcome.status) != CURLE_OK) {
    outcome.status = 0;
  }
  // Checked before `result`, since the size cap's abort also surfaces as a libcurl write error
  // whose text would hide the reason.
  if (receiver.tooLarge) {
    outcome.failure =
        "Response body larger than " + std::to_string(MAX_RESPONSE_BODY_BYTES) + " bytes";
  } else if (result != CURLE_OK) {
    outcome.failure =
        error[0] != '\0' ? std::string(error) : std::string(curl_easy_strerror(result));
  }
  return outcome;
}

std::optional<std::string> statusFailure(const HttpGetOutcome& outcome) {
  // A failed transfer already carries its message in `failure`, so it yields nothing here. A
  // completed one with status 404 gives "HTTP status 404".
  if (outcome.failure || (outcome.status >= 200 && outcome.status < 300)) {
    return std::nullopt;
  }
  return "HTTP status " + std::to_string(outcome.status);
}

std::string percentEncoded(std::string_view text) {
  constexpr std::string_view HEX_DIGITS = "0123456789ABCDEF";
  std::string encoded;
  encoded.reserve(text.size());
  for (const char c : text) {
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                            (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      encoded.push_back(c);
      continue;
    }
    // The cast keeps bytes above 0x7F non-negative, so both nibbles index 0..15; for example, a
    // space (0x20) becomes "%20".
    const auto byte = static_cast<unsigned char>(c);
    encoded.push_back('%');
    encoded.push_back(HEX_DIGITS[byte >> 4]);
    encoded.push_back(HEX_DIGITS[byte & 0x0F]);
  }
  return encoded;
}

}  // namespace velmora

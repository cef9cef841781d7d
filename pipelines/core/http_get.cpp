#include "pipelines/core/http_get.h"

#include <curl/curl.h>

#include <memory>
#include <stdexcept>

namespace velmora {

namespace {

struct CurlDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct HeaderListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

using ChunkHandler = std::function<void(std::string_view)>;

std::size_t receiveChunk(char* data, std::size_t size, std::size_t count, void* handler) {
  const std::size_t length = size * count;
  (*static_cast<const ChunkHandler*>(handler))(std::string_view(data, length));
  return length;
}

template <typename Value>
void setOption(CURL* handle, CURLoption option, Value value) {
  const CURLcode result = curl_easy_setopt(handle, option, value);
  if (result != CURLE_OK) {
    throw std::runtime_error(std::string("HTTP client option refused: ") +
                             curl_easy_strerror(result));
  }
}

}  // namespace

std::optional<std::string> httpGet(const HttpGetRequest& request, const ChunkHandler& onChunk) {
  const std::unique_ptr<CURL, CurlDeleter> handle(curl_easy_init());
  if (!handle) {
    throw std::runtime_error("The HTTP client cannot be set up");
  }
  std::unique_ptr<curl_slist, HeaderListDeleter> headers;
  for (const std::string& header : request.headers) {
    curl_slist* const list = curl_slist_append(headers.get(), header.c_str());
    if (list == nullptr) {
      throw std::runtime_error("The HTTP client cannot be set up");
    }
    headers.release();
    headers.reset(list);
  }
  CURL* const curl = handle.get();
  setOption(curl, CURLOPT_URL, request.url.c_str());
  if (!request.userAgent.empty()) {
    setOption(curl, CURLOPT_USERAGENT, request.userAgent.c_str());
  }
  if (headers) {
    setOption(curl, CURLOPT_HTTPHEADER, headers.get());
  }
  setOption(curl, CURLOPT_FOLLOWLOCATION, 1L);
  setOption(curl, CURLOPT_MAXREDIRS, 10L);
  setOption(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  setOption(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  setOption(curl, CURLOPT_LOW_SPEED_LIMIT, request.lowSpeedLimit);
  setOption(curl, CURLOPT_LOW_SPEED_TIME, request.lowSpeedTime);
  setOption(curl, CURLOPT_NOSIGNAL, 1L);
  setOption(curl, CURLOPT_VERBOSE, request.verbose ? 1L : 0L);
  setOption(curl, CURLOPT_WRITEFUNCTION, &receiveChunk);
  setOption(curl, CURLOPT_WRITEDATA, const_cast<ChunkHandler*>(&onChunk));
  char error[CURL_ERROR_SIZE] = {};
  setOption(curl, CURLOPT_ERRORBUFFER, error);
  const CURLcode result = curl_easy_perform(curl);
  if (result != CURLE_OK) {
    return error[0] != '\0' ? std::string(error) : std::string(curl_easy_strerror(result));
  }
  return std::nullopt;
}

}  // namespace velmora

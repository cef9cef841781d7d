#pragma once

#include <stdexcept>
#include <string>

namespace velmora {

// An error that ends the request with its own HTTP status.
class HttpError : public std::runtime_error {
 public:
  HttpError(int status, const std::string& message)
      : std::runtime_error(message), m_status(status) {}

  int status() const { return m_status; }

 private:
  int m_status;
};

}  // namespace velmora

#pragma once

#include <string>

#include "platform/errors.h"

namespace velmora {

// An error that ends the request with its own HTTP status.
class HttpError : public Error {
 public:
  HttpError(int status, const std::string& message) : Error(message), m_status(status) {}

  int status() const { return m_status; }

 private:
  int m_status;
};

}  // namespace velmora

/*
 * Turns request fields declared by routes into checked strings. bindField reads through readField,
 * which looks in the form body before the query string, checks UTF-8 and, for user-name fields,
 * the name rules and the reserved list; a plain exception becomes HttpError 400 carrying the field
 * name, while an HttpError passes through as it is.
 */
#include "web/http/request_binding.h"

#include <algorithm>
#include <exception>

#include "platform/log.h"
#include "platform/text.h"
#include "web/http/http_error.h"
#include "web/http/http_message.h"
#include "web/http/http_verbosity.h"

namespace velmora {
namespace {

constexpr std::size_t MIN_USER_NAME_LENGTH = 3;
constexpr std::size_t MAX_USER_NAME_LENGTH = 32;

bool isAsciiLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isAsciiDigit(char c) {
  return c >= '0' && c <= '9';
}

std::string readField(const HttpRequest& request, const FieldSpec& field) {
  std::optional<std::string> value = request.formValue(field.name);
  if (!value) {
    value = request.queryValue(field.name);
  }
  if (!value) {
    if (field.required) {
      throw std::runtime_error("Missing form field.");
    }
    // The default is returned as given, without the UTF-8 or user-name checks that received values
    // get.
    return field.defaultValue;
  }
  requireUtf8Field(field.name, *value);
  if (field.isUserName) {
    if (std::optional<std::string> problem = userNameProblem(*value)) {
      throw std::runtime_error(*problem);
    }
    // Reserved names match exactly, so with "admin" reserved, "Admin" is accepted.
    if (std::ranges::find(field.reservedNames, *value) != field.reservedNames.end()) {
      throw std::runtime_error("The user name \"" + *value + "\" is reserved.");
    }
  }
  return *value;
}

}  // namespace

std::optional<std::string> userNameProblem(std::string_view name) {
  if (name.size() < MIN_USER_NAME_LENGTH) {
    return "The user name must be at least " + std::to_string(MIN_USER_NAME_LENGTH) +
           " characters long.";
  }
  if (name.size() > MAX_USER_NAME_LENGTH) {
    return "The user name must not be longer than " + std::to_string(MAX_USER_NAME_LENGTH) +
           " characters.";
  }
  // Lengths count bytes, and each byte must be an ASCII letter, digit, '-' or '_': "9ab" fails at
  // its first byte, "ab" on its length, and a name with a non-ASCII letter as an invalid
  // character.
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (isAsciiDigit(c) && i == 0) {
      return std::string("A user name must not begin with a number.");
    }
    if (!isAsciiLetter(c) && !isAsciiDigit(c) && c != '-' && c != '_') {
      return std::string("A user name may only contain numbers, letters and one of (-_)");
    }
  }
  return std::nullopt;
}

void requireUtf8Field(std::string_view name, std::string_view value) {
  if (!isValidUtf8(value)) {
    throw HttpError(
        400, "Error handling field '" + std::string(name) + "': The value is not valid UTF-8.");
  }
}

std::string bindField(const HttpRequest& request, const FieldSpec& field) {
  try {
    return readField(request, field);
  } catch (const HttpError&) {
    throw;
  } catch (const std::exception& error) {
    // The log line appears only at Debug verbosity or above; the 400 is thrown either way.
    if (httpVerbosityAtLeast(HttpVerbosity::Debug)) {
      logLine("Error handling field '" + field.name + "': " + error.what());
    }
    throw HttpError(400, "Error handling field '" + field.name + "': " + error.what());
  }
}

}  // namespace velmora

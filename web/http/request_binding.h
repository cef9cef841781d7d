#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

class HttpRequest;

// A request field declared by a route.
struct FieldSpec {
  std::string name;
  bool required = true;
  std::string defaultValue;
  bool isUserName = false;
  // Values a user-name field refuses.
  std::vector<std::string> reservedNames = {};
};

// Why `name` is no valid user name, or none when it is one.
std::optional<std::string> userNameProblem(std::string_view name);

// Throws HttpError 400 "Error handling field '<name>': The value is not valid UTF-8." unless
// `value` is valid UTF-8.
void requireUtf8Field(std::string_view name, std::string_view value);

// The field's value from the form body, else from the query string, else its default.
// A missing required field, a value that is not valid UTF-8 or an invalid user name throws
// HttpError 400 with
// "Error handling field '<name>': <reason>"; so does any other error raised while reading,
// except an HttpError, which passes unchanged.
std::string bindField(const HttpRequest& request, const FieldSpec& field);

}  // namespace velmora

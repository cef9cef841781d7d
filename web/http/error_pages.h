#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmora {

class HttpResponse;

// The standard reason phrase of an HTTP status ("Not Found"); "Unknown" for others.
std::string_view reasonPhrase(int status);

// "<status> - <reason>\n\n<message>", with "\n\nInternal error information:\n<diagnostic>"
// appended when a diagnostic is given.
std::string errorPageText(int status, std::string_view message,
                          std::optional<std::string_view> diagnostic = std::nullopt);

// Writes the page as the whole answer unless the response is already written. Status, headers
// and body set before are replaced; cookies stay.
void writeErrorPage(HttpResponse& response, int status, std::string_view message,
                    std::optional<std::string_view> diagnostic = std::nullopt);

// Kind, place and message of the exception being handled, for the 500 page.
std::string describeCurrentException(std::string_view raisedIn);

}  // namespace velmora

#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmora {

class HttpRequest;
class HttpResponse;
class Router;
class VelmoraCoreInterface;

// The HTTP method of a route method's name: "get"/"query" GET, "put"/"set" PUT,
// "update"/"patch" PATCH, "add"/"create"/"post" POST, "remove"/"erase"/"delete" DELETE, a
// prefix counting only where the name ends or goes on with no lower-case letter; else POST.
std::string httpMethodForRouteName(std::string_view name);

// The path of a route's trailing-slash twin; none for "/" and for paths ending in "*".
std::optional<std::string> trailingSlashTwin(std::string_view path);

// The request's absolute URL (scheme, host, port and query kept) without the trailing "/"
// of its path.
std::string urlWithoutTrailingSlash(const HttpRequest& request);

// Registers the nineteen routes of `interface`, each directly followed by its twin.
void registerInterfaceRoutes(Router& router, VelmoraCoreInterface& interface);

}  // namespace velmora

/*
 * Finds the regular file under a root directory that a request path names, and builds route
 * handlers around it. staticFilePath percent-decodes the path and rebuilds it from its segments,
 * refusing ".." and dropping "." and empty segments. It then requires the canonical file to lie
 * inside the canonical root. staticFileHandler reads that file whole and writes it with a
 * Content-Type chosen by contentTypeForFile, and fixedRedirect answers any request with one status
 * and Location header.
 */
#include "web/http/static_files.h"

#include <array>

#include "platform/files.h"
#include "web/http/http_message.h"
#include "web/http/url_encoding.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

// Compares element by element, not as a string prefix, so "/srv/www2/x" is not within "/srv/www".
// A path equal to root counts as within it.
bool isWithin(const fs::path& path, const fs::path& root) {
  auto pathPart = path.begin();
  for (auto rootPart = root.begin(); rootPart != root.end(); ++rootPart, ++pathPart) {
    // A path with fewer elements than root runs out first and is not within it.
    if (pathPart == path.end() || *pathPart != *rootPart) {
      return false;
    }
  }
  return true;
}

// Lowers ASCII letters only, so ".PNG" matches the table's ".png"; other bytes pass unchanged.
std::string lowerCase(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return text;
}

}  // namespace

std::optional<fs::path> staticFilePath(const fs::path& root, std::string_view requestPath) {
  const std::optional<std::string> decoded = decodePercentEscapes(requestPath);
  // Refuses an empty path, one not starting with '/', and one holding a NUL anywhere, such as one
  // decoded from "%00".
  if (!decoded || decoded->empty() || decoded->front() != '/' ||
      decoded->find('\0') != std::string::npos) {
    return std::nullopt;
  }
  fs::path relative;
  std::string_view rest = *decoded;
  // Splits on '/': for "/a//./b" the segments "", "a", "", ".", "b" give relative "a/b". A
  // trailing slash adds nothing.
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    const std::string_view segment = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    // Refuses ".." outright rather than resolving it, even where the result would stay inside
    // root.
    if (segment == "..") {
      return std::nullopt;
    }
    if (!segment.empty() && segment != ".") {
      relative /= std::string(segment);
    }
  }
  std::error_code error;
  const fs::path candidate = root / relative;
  // A path of only slashes, such as "/", leaves relative empty and names no file. The error_code
  // overload keeps a missing file from throwing.
  if (relative.empty() || !fs::is_regular_file(candidate, error)) {
    return std::nullopt;
  }
  // Both sides are made canonical so that links and relative roots compare as real locations; a
  // link leading out of root then fails isWithin.
  const fs::path canonicalRoot = fs::canonical(root, error);
  if (error) {
    return std::nullopt;
  }
  const fs::path canonicalFile = fs::canonical(candidate, error);
  if (error || !isWithin(canonicalFile, canonicalRoot)) {
    return std::nullopt;
  }
  // Returns the path as joined under root, not the canonical one.
  return candidate;
}

std::string contentTypeForFile(const fs::path& file) {
  struct ExtensionType {
    std::string_view extension;
    std::string_view type;
  };
  constexpr std::array<ExtensionType, 17> types{{
      {".html", "text/html; charset=UTF-8"},
      {".htm", "text/html; charset=UTF-8"},
      {".css", "text/css; charset=UTF-8"},
      {".js", "text/javascript; charset=UTF-8"},
      {".mjs", "text/javascript; charset=UTF-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".txt", "text/plain; charset=UTF-8"},
      {".csv", "text/csv; charset=UTF-8"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".ico", "image/x-icon"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
  }};
  // extension() keeps the dot and takes only the last one: "app.min.JS" gives ".js". A name
  // without a dot gives "" and falls through to application/octet-stream.
  const std::string extension = lowerCase(file.extension().string());
  for (const ExtensionType& entry : types) {
    if (entry.extension == extension) {
      return std::string(entry.type);
    }
  }
  return "application/octet-stream";
}

// Root is moved into the closure, so the handler keeps its own copy.
RouteHandler staticFileHandler(fs::path root) {
  return [root = std::move(root)](HttpRequest& request, HttpResponse& response) {
    const std::optional<fs::path> file = staticFilePath(root, request.path());
    // With no file, no status, type or body is set here.
    if (!file) {
      return;
    }
    // The file is read whole into memory before the body is written.
    std::string contents = readWholeFile(file->string());
    response.setContentType(contentTypeForFile(*file));
    response.write(std::move(contents));
  };
}

RouteHandler fixedRedirect(int status, std::string location) {
  // Location is sent exactly as given, with no escaping.
  return [status, location = std::move(location)](HttpRequest&, HttpResponse& response) {
    response.setStatus(status);
    response.setHeader("Location", location);
    response.end();
  };
}

}  // namespace velmora

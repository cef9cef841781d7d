/*
 * Holds what a route sees of a request and what it writes back. Cookies and the query string are
 * parsed when the request is built. A URL-encoded form body is parsed on first use, and multipart
 * file parts are written to temporary files only when asked for; the destructor deletes those
 * files. On the response side, headers, cookies and the body are stored for responseHeaderFields
 * to assemble what goes on the wire.
 */
#include "web/http/http_message.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iterator>

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/text.h"

namespace velmora {
namespace {

// The media type is the text before the first ';', trimmed. For example, "text/html ;
// charset=UTF-8" gives "text/html". Without a ';', find returns npos and the whole value is kept.
std::string_view mediaTypeOf(std::string_view contentType) {
  return trim(contentType.substr(0, contentType.find(';')));
}

void eraseHeader(NameValueList& headers, std::string_view name) {
  std::erase_if(headers, [&](const auto& field) { return equalsIgnoringCase(field.first, name); });
}

// Returns the first match in list order, so a repeated header gives its earliest value.
std::optional<std::string> findHeader(const NameValueList& headers, std::string_view name) {
  for (const auto& [fieldName, value] : headers) {
    if (equalsIgnoringCase(fieldName, name)) {
      return value;
    }
  }
  return std::nullopt;
}

// Writes `contents` to a new file of mode 0600 in `folder`, or in the system's temporary folder
// when it is empty. Returns its path.
std::string writeTemporaryFile(const std::string& folder, std::string_view contents) {
  if (!folder.empty()) {
    createOwnerOnlyFolders(folder);
  }
  const std::filesystem::path directory =
      folder.empty() ? std::filesystem::temp_directory_path() : std::filesystem::path(folder);
  // mkstemp replaces the trailing XXXXXX in this buffer in place, so `path` holds the created
  // file's name afterwards.
  std::string path = (directory / "velmora-upload-XXXXXX").string();
  const int descriptor = ::mkstemp(path.data());
  if (descriptor < 0) {
    throw FileError("Cannot create a temporary file for an upload: " +
                    std::string(std::strerror(errno)));
  }
  // Loops over short writes and retries on EINTR. On any other failure the file is closed and
  // unlinked before throwing, so no partial upload is left behind.
  std::size_t written = 0;
  while (written < contents.size()) {
    const ssize_t result =
        ::write(descriptor, contents.data() + written, contents.size() - written);
    if (result < 0 && errno == EINTR) {
      continue;
    }
    if (result < 0) {
      const int error = errno;
      ::close(descriptor);
      ::unlink(path.c_str());
      throw FileError("Cannot write the temporary file of an upload: " +
                      std::string(std::strerror(error)));
    }
    written += static_cast<std::size_t>(result);
  }
  ::close(descriptor);
  return path;
}

}  // namespace

HttpRequest::HttpRequest(std::string method, std::string target, NameValueList headers,
                         std::string body, RequestSession& session)
    : m_method(std::move(method)),
      m_target(std::move(target)),
      m_headers(std::move(headers)),
      m_body(std::move(body)),
      m_session(session) {
  // Every Cookie header is parsed and their pairs are appended in order, so several Cookie headers
  // merge into one list.
  for (const auto& [name, value] : m_headers) {
    if (equalsIgnoringCase(name, "Cookie")) {
      const NameValueList cookies = parseCookieHeader(value);
      m_cookies.insert(m_cookies.end(), cookies.begin(), cookies.end());
    }
  }
  m_query = parseUrlEncoded(queryString());
}

// Errors are ignored so the destructor never throws. A file that cannot be removed stays on disk.
HttpRequest::~HttpRequest() {
  for (const UploadedFile& file : m_files) {
    std::error_code ignored;
    std::filesystem::remove(file.path, ignored);
  }
}

std::string_view HttpRequest::path() const {
  const std::string_view target = m_target;
  // Cuts at the first '?' or '#'. For example, "/a?b=1#f" gives "/a".
  return target.substr(0, target.find_first_of("?#"));
}

std::string_view HttpRequest::queryString() const {
  const std::string_view target = m_target;
  const std::size_t question = target.find_first_of("?#");
  // A '#' before any '?' means there is no query. For example, "/a#x?y" gives an empty query,
  // while "/a?b=1#f" gives "b=1".
  if (question == std::string_view::npos || target[question] != '?') {
    return {};
  }
  const std::string_view query = target.substr(question + 1);
  return query.substr(0, query.find('#'));
}

std::optional<std::string> HttpRequest::header(std::string_view name) const {
  return findHeader(m_headers, name);
}

std::optional<std::string> HttpRequest::queryValue(std::string_view key) const {
  return firstValueOf(m_query, key);
}

std::optional<std::string> HttpRequest::formValue(std::string_view key) const {
  return firstValueOf(formFields(), key);
}

const NameValueList& HttpRequest::formFields() const {
  // The parse runs once, cached through mutable members. The parsed fields are inserted at the
  // front, so they come before any fields added earlier through addFormField.
  if (!m_formBodyRead) {
    m_formBodyRead = true;
    const std::optional<std::string> contentType = header("Content-Type");
    if (contentType &&
        equalsIgnoringCase(mediaTypeOf(*contentType), "application/x-www-form-urlencoded")) {
      NameValueList fields = parseUrlEncoded(m_body);
      m_formFields.insert(m_formFields.begin(), std::make_move_iterator(fields.begin()),
                          std::make_move_iterator(fields.end()));
    }
  }
  return m_formFields;
}

std::optional<std::string> HttpRequest::takeFormValue(std::string_view key) {
  // Parses a URL-encoded body first so its fields can be taken. The name match here is
  // case-sensitive, and the value left behind is moved-from.
  formFields();
  for (auto& [name, value] : m_formFields) {
    if (name == key) {
      return std::move(value);
    }
  }
  return std::nullopt;
}

void HttpRequest::addFormField(std::string name, std::string value) {
  m_formFields.emplace_back(std::move(name), std::move(value));
}

void HttpRequest::addUploadedFile(UploadedFile file) {
  m_files.push_back(std::move(file));
}

void HttpRequest::addFilePart(std::string fieldName, std::string fileName, std::string_view bytes,
                              std::string folder) {
  m_fileParts.push_back({std::move(fieldName), std::move(fileName), bytes, std::move(folder)});
}

const UploadedFile* HttpRequest::uploadedFile(std::string_view fieldName) {
  // Written files are checked first so each field name is written at most once. The returned
  // pointer stays valid because deque push_back keeps references to existing elements. The part's
  // bytes view body(), so this must run before releaseBody.
  for (const UploadedFile& file : m_files) {
    if (file.fieldName == fieldName) {
      return &file;
    }
  }
  for (const FilePart& part : m_fileParts) {
    if (part.fieldName == fieldName) {
      m_files.push_back(
          {part.fieldName, part.fileName, writeTemporaryFile(part.folder, part.bytes)});
      return &m_files.back();
    }
  }
  return nullptr;
}

const std::deque<UploadedFile>& HttpRequest::uploadedFiles() {
  // Asks uploadedFile for each pending part's field name, writing the file where none exists yet
  // for that name.
  for (const FilePart& part : m_fileParts) {
    uploadedFile(part.fieldName);
  }
  return m_files;
}

void HttpRequest::releaseBody() {
  // Parses a URL-encoded body before it is freed so its fields survive. Swapping with an empty
  // string also gives back the capacity, which clear would keep.
  formFields();
  // The unwritten parts' bytes lie in the body.
  m_fileParts.clear();
  std::string().swap(m_body);
}

std::optional<Json> HttpRequest::jsonBody() const {
  const std::optional<std::string> contentType = header("Content-Type");
  if (!contentType) {
    return std::nullopt;
  }
  const std::string_view mediaType = mediaTypeOf(*contentType);
  if (!equalsIgnoringCase(mediaType, "application/json") &&
      !equalsIgnoringCase(mediaType, "application/vnd.api+json")) {
    return std::nullopt;
  }
  // Content-type parameters are ignored. Any parse exception gives none rather than escaping to
  // the route.
  try {
    return parseJson(m_body);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

void HttpResponse::setHeader(std::string_view name, std::string value) {
  // The old entries are erased and the new one appended, so a replaced header moves to the end of
  // the list.
  eraseHeader(m_headers, name);
  m_headers.emplace_back(std::string(name), std::move(value));
}

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  return findHeader(m_headers, name);
}

void HttpResponse::setCookie(std::string_view name, std::string setCookieText) {
  // Names are compared with case here, and a replaced cookie keeps its original position.
  for (auto& [cookieName, text] : m_cookies) {
    if (cookieName == name) {
      text = std::move(setCookieText);
      return;
    }
  }
  m_cookies.emplace_back(std::string(name), std::move(setCookieText));
}

void HttpResponse::write(std::string body) {
  // An empty body is stored as null, so takeBody returns null and body() falls back to the static
  // empty string.
  writeShared(body.empty() ? nullptr : std::make_shared<const std::string>(std::move(body)));
}

void HttpResponse::writeShared(std::shared_ptr<const std::string> body) {
  m_body = std::move(body);
  m_written = true;
}

const std::string& HttpResponse::body() const {
  static const std::string EMPTY;
  return m_body ? *m_body : EMPTY;
}

void HttpResponse::resetKeepingCookies() {
  // Cookies are deliberately left in place so an error page still carries any session cookie that
  // was set.
  m_status = 200;
  m_headers.clear();
  m_body.reset();
  m_written = false;
}

NameValueList responseHeaderFields(const HttpResponse& response) {
  NameValueList fields = response.headers();
  // Any route-set Content-Length is dropped because the length is sent from the body's actual
  // size. Set-Cookie lines follow the headers in the order the cookies were first set.
  eraseHeader(fields, "Content-Length");
  if (response.body().empty()) {
    eraseHeader(fields, "Content-Type");
  } else if (!findHeader(fields, "Content-Type")) {
    fields.emplace_back("Content-Type", std::string(DEFAULT_TEXT_CONTENT_TYPE));
  }
  for (const auto& [name, text] : response.cookies()) {
    fields.emplace_back("Set-Cookie", text);
  }
  return fields;
}

}  // namespace velmora

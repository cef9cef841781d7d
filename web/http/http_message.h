#pragma once

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.h"
#include "web/http/url_encoding.h"

namespace velmora {

class RequestSession;

// A file part of a multipart body, kept in a temporary file for the request's lifetime.
struct UploadedFile {
  std::string fieldName;
  std::string fileName;
  std::string path;
};

// What a route sees of one HTTP request.
class HttpRequest {
 public:
  HttpRequest(std::string method, std::string target, NameValueList headers, std::string body,
              RequestSession& session);
  ~HttpRequest();
  HttpRequest(const HttpRequest&) = delete;
  HttpRequest& operator=(const HttpRequest&) = delete;

  const std::string& method() const { return m_method; }
  // Path and query as received.
  const std::string& target() const { return m_target; }
  // The path as received, without query or fragment.
  std::string_view path() const;
  std::string_view queryString() const;

  const NameValueList& headers() const { return m_headers; }
  // The first header of that name, compared without case.
  std::optional<std::string> header(std::string_view name) const;
  const NameValueList& cookies() const { return m_cookies; }

  std::optional<std::string> queryValue(std::string_view key) const;
  // Fields of a URL-encoded or multipart form body; a URL-encoded body is read when a field is
  // first asked for.
  std::optional<std::string> formValue(std::string_view key) const;
  const NameValueList& formFields() const;
  // The value of the first field named `key`, moved out of the fields, for a large value read
  // once; formValue gives it as empty afterwards.
  std::optional<std::string> takeFormValue(std::string_view key);
  void addFormField(std::string name, std::string value);

  // Takes over the temporary file at `path`; it is removed with the request.
  void addUploadedFile(UploadedFile file);
  // A file part whose bytes lie in body(); it is kept in a temporary file in `folder` (the
  // system's temporary folder when empty) only once a route asks for it.
  void addFilePart(std::string fieldName, std::string fileName, std::string_view bytes,
                   std::string folder);
  // The part's temporary file, written now when it was not yet. Throws FileError when it
  // cannot be written.
  const UploadedFile* uploadedFile(std::string_view fieldName);
  // Every file part's temporary file, written now where it was not yet.
  const std::deque<UploadedFile>& uploadedFiles();

  const std::string& body() const { return m_body; }
  // Frees the body once a route has written the file parts it needs: the form fields stay, file
  // parts not yet written are dropped and body() is empty afterwards.
  void releaseBody();
  // The body parsed as JSON when the content type is "application/json" or
  // "application/vnd.api+json"; none for another type or a malformed body.
  std::optional<Json> jsonBody() const;

  RequestSession& session() const { return m_session; }

 private:
  std::string m_method;
  std::string m_target;
  NameValueList m_headers;
  NameValueList m_cookies;
  // A file part not yet written to its temporary file.
  struct FilePart {
    std::string fieldName;
    std::string fileName;
    std::string_view bytes;
    std::string folder;
  };

  NameValueList m_query;
  mutable NameValueList m_formFields;
  mutable bool m_formBodyRead = false;
  std::vector<FilePart> m_fileParts;
  // A deque, so that a file handed out stays in place while later parts are written.
  std::deque<UploadedFile> m_files;
  std::string m_body;
  RequestSession& m_session;
};

// What a route writes: status, headers, cookies and the body in one piece.
class HttpResponse {
 public:
  explicit HttpResponse(RequestSession& session) : m_session(session) {}
  HttpResponse(const HttpResponse&) = delete;
  HttpResponse& operator=(const HttpResponse&) = delete;

  int status() const { return m_status; }
  void setStatus(int status) { m_status = status; }

  // Replaces every header of that name (compared without case).
  void setHeader(std::string_view name, std::string value);
  void setContentType(std::string value) { setHeader("Content-Type", std::move(value)); }
  std::optional<std::string> header(std::string_view name) const;
  const NameValueList& headers() const { return m_headers; }

  // Sets the Set-Cookie text for cookie `name`, replacing one set earlier for that name.
  void setCookie(std::string_view name, std::string setCookieText);
  // Cookie names with their Set-Cookie texts, in the order first set.
  const NameValueList& cookies() const { return m_cookies; }

  // Writes the whole body; the response counts as written from now on.
  void write(std::string body);
  // Writes a body kept elsewhere, without copying it.
  void writeShared(std::shared_ptr<const std::string> body);
  // Ends the response with an empty body.
  void end() { write(std::string()); }
  bool written() const { return m_written; }
  const std::string& body() const;
  // Moves the body out, for sending; null for an empty body.
  std::shared_ptr<const std::string> takeBody() { return std::move(m_body); }

  // Drops status, headers and body but keeps the cookies, for an error page.
  void resetKeepingCookies();

  RequestSession& session() const { return m_session; }

 private:
  int m_status = 200;
  NameValueList m_headers;
  NameValueList m_cookies;
  std::shared_ptr<const std::string> m_body;
  bool m_written = false;
  RequestSession& m_session;
};

// The content type of a text body when the route sets none.
inline constexpr std::string_view DEFAULT_TEXT_CONTENT_TYPE = "text/plain; charset=UTF-8";

// The header fields sent with a response: its headers without "Content-Length" (sent from the
// body's size), the default content type for a body without one (none for an empty body),
// then one "Set-Cookie" per cookie.
NameValueList responseHeaderFields(const HttpResponse& response);

}  // namespace velmora

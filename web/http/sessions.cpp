/*
 * Keeps sessions in a map by id and builds the ids and cookie texts that RequestSession uses.
 * Lookups take string_view ids directly through the transparent std::less<>.
 */
#include "web/http/sessions.h"

#include <sodium.h>

#include <array>
#include <stdexcept>

namespace velmora {

SessionValues& SessionStore::create(const std::string& id, SessionValues values) {
  // try_emplace leaves an existing id's values untouched and returns a reference to them.
  return m_sessions.try_emplace(id, std::move(values)).first->second;
}

SessionValues* SessionStore::find(std::string_view id) {
  const auto found = m_sessions.find(id);
  return found == m_sessions.end() ? nullptr : &found->second;
}

void SessionStore::erase(std::string_view id) {
  const auto found = m_sessions.find(id);
  if (found != m_sessions.end()) {
    m_sessions.erase(found);
  }
}

std::string newSessionId() {
  // sodium_init may be called again after success; only a negative result means failure.
  if (sodium_init() < 0) {
    throw std::runtime_error("The random source is not available.");
  }
  std::array<unsigned char, 64> bytes{};
  randombytes_buf(bytes.data(), bytes.size());
  constexpr int variant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
  std::string text(sodium_base64_ENCODED_LEN(bytes.size(), variant), '\0');
  sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(), variant);
  // The encoded length counts a terminating NUL; cutting at it leaves 86 characters for the 64
  // bytes.
  text.resize(text.find('\0'));
  return text;
}

std::string sessionCookieText(std::string_view name, std::string_view id, std::string_view path) {
  std::string text;
  text.append(name).append("=").append(id);
  text.append("; Path=").append(path);
  text.append("; HttpOnly; SameSite=Strict");
  return text;
}

std::string endingCookieText(std::string_view name, std::string_view path, bool secure) {
  std::string text;
  text.append(name).append("=");
  text.append("; Path=").append(path);
  text.append("; Expires=Thu, 01 Jan 1970 00:00:00 GMT");
  // Only the ending cookie carries Secure, and only when the session recorded it.
  if (secure) {
    text.append("; Secure");
  }
  return text;
}

}  // namespace velmora

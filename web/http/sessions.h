#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <variant>

namespace velmora {

// The session payload: the logged-in user.
struct SessionSettings {
  std::string m_userName;

  bool operator==(const SessionSettings&) const = default;
};

// The key under which a session holds its SessionSettings.
inline constexpr std::string_view SESSION_AUTH_KEY = "auth";
inline constexpr std::string_view SESSION_COOKIE_PATH_KEY = "$sessionCookiePath";
inline constexpr std::string_view SESSION_COOKIE_SECURE_KEY = "$sessionCookieSecure";

// The one name of the session cookie.
inline constexpr std::string_view SESSION_COOKIE_NAME = "velmora_session";

// One value of a session, stored as it is.
using SessionValue = std::variant<bool, std::string, SessionSettings>;

// The values of one session by key.
using SessionValues = std::map<std::string, SessionValue, std::less<>>;

// The sessions of the process by id. They live until ended or until the process ends.
class SessionStore {
 public:
  // Adds a session; an id that exists keeps its values.
  SessionValues& create(const std::string& id, SessionValues values);
  // The values of a live session, or null.
  SessionValues* find(std::string_view id);
  void erase(std::string_view id);
  std::size_t size() const { return m_sessions.size(); }

 private:
  std::map<std::string, SessionValues, std::less<>> m_sessions;
};

// 64 bytes from a cryptographically secure source in URL-safe Base64 without padding.
std::string newSessionId();

// The Set-Cookie text that starts a session.
std::string sessionCookieText(std::string_view name, std::string_view id, std::string_view path);

// The Set-Cookie text that makes the browser drop the session cookie.
std::string endingCookieText(std::string_view name, std::string_view path, bool secure);

}  // namespace velmora

template <>
struct std::hash<velmora::SessionSettings> {
  std::size_t operator()(const velmora::SessionSettings& settings) const noexcept {
    return std::hash<std::string>{}(settings.m_userName);
  }
};

/*
 * Keeps the account records in memory and mirrors them to one JSON file. The constructor clears
 * temporaries, then loads the file through parseUsersFile. Each successful Create or Remove
 * rewrites the whole file through formatUsersFile and writeOwnerOnlyFile. Parsing checks the
 * encoding before the JSON, and every user name, whether read from the file or created, must pass
 * isSafeFolderName. Lookups scan the vector for an exact name, and Verify spends the same hashing
 * work on unknown names as on known ones.
 */
#include "runtime/users.h"

#include <stdexcept>

#include "platform/files.h"
#include "platform/json.h"
#include "platform/text.h"

namespace velmora {

namespace {

// Writes one member at a four-space indent. When `last` is true the comma is left off so the
// object stays valid JSON; formatUsersFile passes true only for userName.
void appendMemberLine(std::string& out, std::string_view key, std::string_view value, bool last) {
  out += "    ";
  appendJsonString(out, key);
  out += ": ";
  appendJsonString(out, value);
  if (!last) {
    out += ",";
  }
  out += "\n";
}

// The four-byte UTF-32 marks are tested first because the UTF-32 little-endian mark begins with
// the same two bytes as the UTF-16 little-endian one. Tested the other way round, a UTF-32 file
// would be reported as UTF-16.
void rejectByteOrderMark(std::string_view text) {
  using namespace std::string_view_literals;
  if (text.starts_with("\xFF\xFE\x00\x00"sv) || text.starts_with("\x00\x00\xFE\xFF"sv)) {
    throw std::runtime_error("The account file is UTF-32 encoded; UTF-8 is required.");
  }
  if (text.starts_with("\xFF\xFE"sv) || text.starts_with("\xFE\xFF"sv)) {
    throw std::runtime_error("The account file is UTF-16 encoded; UTF-8 is required.");
  }
}

}  // namespace

// Each object after the first is preceded by ",\n", so no trailing comma appears. An empty list
// gives "[\n]", and two users give "[\n{...},\n{...}\n]".
std::string formatUsersFile(const std::vector<User>& users) {
  std::string out = "[\n";
  for (std::size_t i = 0; i < users.size(); ++i) {
    if (i > 0) {
      out += ",\n";
    }
    out += "{\n";
    appendMemberLine(out, "email", users[i].email, false);
    appendMemberLine(out, "passwordHash", users[i].passwordHash, false);
    appendMemberLine(out, "userName", users[i].userName, true);
    out += "}";
  }
  if (!users.empty()) {
    out += "\n";
  }
  out += "]";
  return out;
}

// The NUL is given with an explicit length of 3 because a plain literal would end at it. Any ".."
// substring is refused, so "a..b" fails as well as "..".
bool isSafeFolderName(std::string_view userName) {
  return !userName.empty() && userName != "." &&
         userName.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos &&
         userName.find("..") == std::string_view::npos;
}

std::vector<User> parseUsersFile(std::string_view text) {
  // The encoding is checked before parseJson so that a UTF-16 or UTF-32 file gets a named error
  // instead of a JSON one.
  rejectByteOrderMark(text);
  if (!isValidUtf8(text)) {
    throw std::runtime_error("The account file is not valid UTF-8.");
  }
  std::vector<User> users;
  const Json document = parseJson(text);
  for (const Json& element : jsonArray(document)) {
    User user{jsonText(jsonMember(element, "userName")), jsonText(jsonMember(element, "email")),
              jsonText(jsonMember(element, "passwordHash"))};
    // One unusable name rejects the whole file, so no partial list is ever returned.
    if (!isSafeFolderName(user.userName)) {
      throw std::runtime_error("The account file holds an unusable user name: \"" + user.userName +
                               "\"");
    }
    users.push_back(std::move(user));
  }
  return users;
}

Users::Users(std::string filePath, PasswordHashCost hashCost)
    : m_filePath(std::move(filePath)), m_hashCost(hashCost) {
  // What a save cut short left beside the file.
  removeTemporarySiblings(m_filePath);
  loadUsers();
}

// Built on first call and kept, with an empty string meaning not yet built; the field is mutable
// so that the const Verify can fill it.
const std::string& Users::dummyHash() const {
  if (m_dummyHash.empty()) {
    m_dummyHash = dummyPasswordHash(m_hashCost);
  }
  return m_dummyHash;
}

std::string Users::defaultUserFile() {
  return ".cache/system/users_dev.json";
}

bool Users::Exists(const std::string& userName) const {
  return userIndex(userName) >= 0;
}

bool Users::Verify(const std::string& userName, const std::string& password) const {
  const std::ptrdiff_t index = userIndex(userName);
  if (index < 0) {
    // The same work as for a known user, so that the time taken does not tell names apart.
    verifyPassword(dummyHash(), password);
    return false;
  }
  return verifyPassword(m_users[static_cast<std::size_t>(index)].passwordHash, password);
}

bool Users::Create(const std::string& userName, const std::string& email,
                   const std::string& password) {
  // The name check applies to new names too, so a name that parseUsersFile would refuse on the
  // next load never reaches the file.
  if (Exists(userName) || !isSafeFolderName(userName)) {
    return false;
  }
  // The record is pushed before saving because saveUsers writes m_users. A failed save pops it
  // again, so memory and file agree.
  m_users.push_back({userName, email, hashPassword(password)});
  try {
    saveUsers();
  } catch (const std::exception&) {
    m_users.pop_back();
    return false;
  }
  return true;
}

bool Users::Remove(const std::string& userName) {
  const std::ptrdiff_t index = userIndex(userName);
  if (index < 0) {
    return false;
  }
  // Unlike Create, a failed save is not undone here: the exception passes on with the record
  // already gone from memory.
  m_users.erase(m_users.begin() + index);
  saveUsers();
  return true;
}

std::size_t Users::Length() const {
  return m_users.size();
}

std::string Users::GetUserNameAt(std::size_t index) const {
  if (index >= m_users.size()) {
    throw std::runtime_error("Index out of bounds.");
  }
  return m_users[index].userName;
}

std::string Users::hashPassword(const std::string& password) const {
  return velmora::hashPassword(password, m_hashCost);
}

// Returns -1 when the name is absent. With several equal names the first one found is used.
std::ptrdiff_t Users::userIndex(const std::string& userName) const {
  for (std::size_t i = 0; i < m_users.size(); ++i) {
    if (m_users[i].userName == userName) {
      return static_cast<std::ptrdiff_t>(i);
    }
  }
  return -1;
}

void Users::loadUsers() {
  // Cleared first so that an absent file yields an empty list. A parse error throws out of the
  // constructor.
  m_users.clear();
  if (!fileExists(m_filePath)) {
    return;
  }
  m_users = parseUsersFile(readWholeFile(m_filePath));
}

void Users::saveUsers() const {
  writeOwnerOnlyFile(m_filePath, formatUsersFile(m_users));
}

}  // namespace velmora

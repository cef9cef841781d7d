#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/password_hash.h"

namespace velmora {

// One account record.
struct User {
  std::string userName;
  std::string email;
  std::string passwordHash;

  bool operator==(const User&) const = default;
};

// The account file's text: "[", the records as five-line objects, "]", no final line break.
std::string formatUsersFile(const std::vector<User>& users);

// The records of an account file's text. Throws on a byte-order mark of UTF-16 or UTF-32,
// invalid UTF-8, malformed JSON, a value that is not an array of objects, a missing or
// non-text member, and a user name that is not usable as a folder name under ".cache/".
std::vector<User> parseUsersFile(std::string_view text);

// True when `userName` stays inside the folder it is appended to: not empty, not ".", no
// "/", "\", "..", nor NUL.
bool isSafeFolderName(std::string_view userName);

// The registered users, kept in one JSON file that is rewritten after every change.
class Users {
 public:
  // Removes the temporaries that saves cut short left beside `filePath`, then loads it when
  // it exists. New password hashes use `hashCost`.
  explicit Users(std::string filePath, PasswordHashCost hashCost = defaultPasswordHashCost());
  virtual ~Users() = default;

  static std::string defaultUserFile();

  virtual bool Exists(const std::string& userName) const;
  // False for an unknown name too, after checking the password against a dummy hash of the
  // same cost.
  virtual bool Verify(const std::string& userName, const std::string& password) const;
  // False when the name is taken or unusable, or when the file cannot be written; then
  // nothing changes.
  virtual bool Create(const std::string& userName, const std::string& email,
                      const std::string& password);
  // False when the name is absent. Throws FileError when the file cannot be written; the
  // record stays removed.
  virtual bool Remove(const std::string& userName);
  virtual std::size_t Length() const;
  // Throws std::runtime_error "Index out of bounds." unless index < Length().
  virtual std::string GetUserNameAt(std::size_t index) const;

 private:
  std::string hashPassword(const std::string& password) const;
  // A hash of a random password with the cost of new hashes, made on first use.
  const std::string& dummyHash() const;
  std::ptrdiff_t userIndex(const std::string& userName) const;
  void loadUsers();
  void saveUsers() const;

  std::string m_filePath;
  std::vector<User> m_users;
  PasswordHashCost m_hashCost;
  mutable std::string m_dummyHash;
};

}  // namespace velmora

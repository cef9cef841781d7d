/*
 * Resolves a user and a group, each given as a name or a non-negative number, and switches the
 * process to them in the order setgroups, setgid, setuid. Group changes come first because once
 * the user id has changed the process may no longer be allowed to change its groups.
 */
#include "web/http/privileges.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "platform/text.h"

namespace velmora {
namespace {

std::optional<long long> numericId(const std::string& text) {
  try {
    const long long id = parseInt64(text);
    // A negative number is not taken as an id and falls through to a name lookup, as does any text
    // parseInt64 rejects.
    return id >= 0 ? std::optional<long long>(id) : std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

gid_t groupIdOf(const std::string& group) {
  if (const std::optional<long long> id = numericId(group)) {
    return static_cast<gid_t>(*id);
  }
  const struct group* entry = ::getgrnam(group.c_str());
  if (entry == nullptr) {
    throw std::runtime_error("Unknown group: " + group);
  }
  return entry->gr_gid;
}

struct UserIds {
  uid_t uid;
  gid_t gid;
};

UserIds userIdsOf(const std::string& user) {
  const std::optional<long long> id = numericId(user);
  const struct passwd* entry = id ? ::getpwuid(static_cast<uid_t>(*id)) : ::getpwnam(user.c_str());
  if (entry != nullptr) {
    return {entry->pw_uid, entry->pw_gid};
  }
  // A numeric user without a passwd entry is still used, paired with the process's current group.
  if (id) {
    return {static_cast<uid_t>(*id), ::getgid()};
  }
  throw std::runtime_error("Unknown user: " + user);
}

void check(int result, const std::string& what) {
  if (result != 0) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
  }
}

}  // namespace

void lowerPrivileges(const std::optional<std::string>& user,
                     const std::optional<std::string>& group) {
  if (!user && !group) {
    return;
  }
  const UserIds userIds = user ? userIdsOf(*user) : UserIds{::getuid(), ::getgid()};
  const gid_t gid = group ? groupIdOf(*group) : userIds.gid;
  // Only a process with effective user id 0 calls setgroups; any other keeps its supplementary
  // groups.
  if (::geteuid() == 0) {
    check(::setgroups(1, &gid), "Cannot drop supplementary groups");
  }
  check(::setgid(gid), "Cannot switch to group " + std::to_string(gid));
  if (user) {
    check(::setuid(userIds.uid), "Cannot switch to user " + std::to_string(userIds.uid));
  }
}

}  // namespace velmora

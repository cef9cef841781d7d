#pragma once

#include <optional>
#include <string>

namespace velmora {

// Switches the process to `group` and then `user` (names or numeric ids). Supplementary
// groups are dropped; switching to a user without a group takes the user's own group.
// Throws std::runtime_error when a name is unknown or a switch fails.
void lowerPrivileges(const std::optional<std::string>& user,
                     const std::optional<std::string>& group);

}  // namespace velmora

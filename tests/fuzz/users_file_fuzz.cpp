// The account file parser on arbitrary bytes: it fails only with its documented errors, and an
// accepted file written again parses to the same accounts.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/json.h"
#include "runtime/users.h"
#include "tests/fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<velmora::User> users;
  try {
    users = velmora::parseUsersFile(velmora::fuzz::asText(data, size));
  } catch (const velmora::Json::exception&) {
    return 0;
  } catch (const std::runtime_error&) {
    return 0;
  }
  for (const velmora::User& user : users) {
    velmora::fuzz::check(velmora::isSafeFolderName(user.userName), "an unusable name was loaded");
  }
  const std::string written = velmora::formatUsersFile(users);
  velmora::fuzz::check(velmora::parseUsersFile(written) == users,
                       "the written account file reads back differently");
  return 0;
}

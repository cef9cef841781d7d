/*
 * Table test of isRoutableTarget. A target passes only when it is at most
 * MAX_REQUEST_TARGET_LENGTH long and the escapes in its path are well formed and decode to valid
 * UTF-8. The query is not checked.
 */
#include "web/http/router.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmora {
namespace {

TEST(RoutableTarget, BoundedTargetsWithUtf8PathsOnly) {
  struct Case {
    std::string target;
    bool routable;
  };
  const std::vector<Case> cases{
      {"/index.html", true},
      {"/app/portfolio?x=%FF", true},  // the query is the binding's business
      {"/%C3%A9t%C3%A9.html", true},
      {"/" + std::string(MAX_REQUEST_TARGET_LENGTH - 1, 'a'), true},
      {"/" + std::string(MAX_REQUEST_TARGET_LENGTH, 'a'), false},
      {"/" + std::string(40000, 'a'), false},
      {"/%FF", false},
      {"/%C3%28", false},
      {"/%ED%A0%80", false},
      {"/%C0%AF", false},
      {"/%zz", false},
      {"/%F", false},
  };
  for (const Case& c : cases) {
    // Only the first 40 characters are printed, since one target is 40000 long.
    EXPECT_EQ(isRoutableTarget(c.target), c.routable) << c.target.substr(0, 40);
  }
}

}  // namespace
}  // namespace velmora

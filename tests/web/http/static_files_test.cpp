/*
 * Tests that staticFilePath maps a request path to a regular file under the root, refusing
 * anything that leaves the root. Also tests that contentTypeForFile picks a type from the
 * extension. The fixture builds a small public tree in a temporary folder, with secret.txt outside
 * it and two symlinks.
 */
#include "web/http/static_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/support/temp_dir.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

class StaticFiles : public testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    fs::create_directories("public/css");
    std::ofstream("public/index.html") << "index";
    std::ofstream("public/css/site.css") << "css";
    std::ofstream("public/a b.txt") << "spaced";
    std::ofstream("secret.txt") << "secret";
    // One link has an absolute target outside the root, the other a relative target inside it.
    fs::create_symlink(fs::absolute("secret.txt"), "public/link-out.txt");
    fs::create_symlink("index.html", "public/link-in.html");
  }
};

TEST_F(StaticFiles, ResolvesPathsInsideTheRootOnly) {
  // Directories and missing files give nullopt. Repeated slashes and "." segments are folded away.
  // A "..", literal or encoded, is refused, as are an encoded slash, NUL, a bad escape, a link
  // leading out and a path without a leading '/'. An inside link resolves to the link's own path.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
      {"/index.html", "public/index.html"},
      {"/css/site.css", "public/css/site.css"},
      {"//css/./site.css", "public/css/site.css"},
      {"/a%20b.txt", "public/a b.txt"},
      {"/link-in.html", "public/link-in.html"},
      {"/", std::nullopt},
      {"/css", std::nullopt},
      {"/missing.html", std::nullopt},
      {"/../secret.txt", std::nullopt},
      {"/%2e%2e/secret.txt", std::nullopt},
      {"/css/%2E%2E/index.html", std::nullopt},
      {"/css/..%2Fsite.css", std::nullopt},
      {"/link-out.txt", std::nullopt},
      {"/index.html%00", std::nullopt},
      {"/%zz", std::nullopt},
      {"index.html", std::nullopt},
  };
  for (const auto& [requestPath, expected] : cases) {
    // The result keeps the root as given, so it stays relative here.
    const std::optional<fs::path> file = staticFilePath("public", requestPath);
    EXPECT_EQ(file ? std::optional<std::string>(file->string()) : std::nullopt, expected)
        << requestPath;
  }
}

TEST(StaticContentTypes, ComeFromTheExtension) {
  // The extension is matched without regard to case. An unknown extension, or none, gives
  // application/octet-stream.
  EXPECT_EQ(contentTypeForFile("a/index.HTML"), "text/html; charset=UTF-8");
  EXPECT_EQ(contentTypeForFile("app.js"), "text/javascript; charset=UTF-8");
  EXPECT_EQ(contentTypeForFile("logo.svg"), "image/svg+xml");
  EXPECT_EQ(contentTypeForFile("data.bin"), "application/octet-stream");
  EXPECT_EQ(contentTypeForFile("README"), "application/octet-stream");
}

}  // namespace
}  // namespace velmora

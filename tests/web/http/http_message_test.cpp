/*
 * Checks that file parts added to a request are written to the spool folder only when a route
 * first asks for them, and are removed when the exchange is destroyed. Looking up one part by name
 * writes that part alone, while uploadedFiles() writes every part. Written files get mode 0600 and
 * the folder 0700. Releasing the body keeps the written files and the form fields, but drops any
 * part still unwritten. The fixture builds each exchange with two parts sliced from its own body.
 */
#include "web/http/http_message.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "tests/support/temp_dir.h"
#include "web/http/http_exchange.h"
#include "web/http/sessions.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

// Returns 0 for a folder that does not exist yet, so a test can check the spool before any part
// has created it.
std::size_t entriesIn(const fs::path& folder) {
  if (!fs::exists(folder)) {
    return 0;
  }
  return static_cast<std::size_t>(
      std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

class FileParts : public testing::TempDirTest {
 protected:
  // The body "profile bytes|cache bytes" is split into two parts: substr(0, 13) gives "profile
  // bytes" and substr(14) skips the '|' at index 13, giving "cache bytes". Both parts are views
  // into the request's own body, so the body is read back after the exchange is built.
  std::unique_ptr<HttpExchange> exchangeWithParts() {
    auto exchange = std::make_unique<HttpExchange>(m_sessions, "POST", "/upload", NameValueList{},
                                                   std::string("profile bytes|cache bytes"));
    const std::string_view body = exchange->request().body();
    exchange->request().addFilePart("ssotJson", "a.json", body.substr(0, 13), "spool");
    exchange->request().addFilePart("ssotCsv", "a.csv", body.substr(14), "spool");
    return exchange;
  }

  SessionStore m_sessions;
};

TEST_F(FileParts, AreWrittenOnlyWhenARouteAsksForThemAndRemovedWithTheRequest) {
  std::unique_ptr<HttpExchange> exchange = exchangeWithParts();
  // Adding the parts wrote nothing yet.
  EXPECT_EQ(entriesIn("spool"), 0u);

  const UploadedFile* cache = exchange->request().uploadedFile("ssotCsv");
  ASSERT_NE(cache, nullptr);
  EXPECT_EQ(cache->fileName, "a.csv");
  // Asking for one part writes that part only.
  EXPECT_EQ(entriesIn("spool"), 1u);
  std::ifstream in(cache->path, std::ios::binary);
  std::ostringstream contents;
  contents << in.rdbuf();
  EXPECT_EQ(contents.str(), "cache bytes");
  EXPECT_EQ(fs::status(cache->path).permissions(), fs::perms(0600));
  EXPECT_EQ(fs::status("spool").permissions(), fs::perms(0700));
  // A second lookup returns the same record and writes nothing again.
  EXPECT_EQ(exchange->request().uploadedFile("ssotCsv"), cache);
  EXPECT_EQ(exchange->request().uploadedFile("missing"), nullptr);
  // Listing all parts writes the one not asked for so far, which brings the folder to two entries.
  EXPECT_EQ(exchange->request().uploadedFiles().size(), 2u);
  EXPECT_EQ(entriesIn("spool"), 2u);

  // Destroying the exchange deletes the written files.
  exchange.reset();
  EXPECT_EQ(entriesIn("spool"), 0u);
}

TEST_F(FileParts, KeepTheirWrittenFilesAndTheFormFieldsWhenTheBodyIsReleased) {
  std::unique_ptr<HttpExchange> exchange = exchangeWithParts();
  HttpRequest& request = exchange->request();
  request.addFormField("status", "success");
  const UploadedFile* cache = request.uploadedFile("ssotCsv");
  ASSERT_NE(cache, nullptr);

  // After this, a part that was never written has no bytes left to be written from.
  request.releaseBody();
  EXPECT_TRUE(request.body().empty());
  EXPECT_EQ(request.uploadedFile("ssotCsv"), cache);
  std::ifstream in(cache->path, std::ios::binary);
  std::ostringstream contents;
  contents << in.rdbuf();
  EXPECT_EQ(contents.str(), "cache bytes");
  EXPECT_EQ(request.formValue("status"), "success");
  // The part not written before lay in the body.
  EXPECT_EQ(request.uploadedFile("ssotJson"), nullptr);
  EXPECT_EQ(entriesIn("spool"), 1u);
}

TEST_F(FileParts, ThatNoRouteAskedForLeaveNothing) {
  // With no lookup at all, not even the spool folder gets created.
  exchangeWithParts().reset();
  EXPECT_FALSE(fs::exists("spool"));
}

}  // namespace
}  // namespace velmora

#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/support/http_client.h"
#include "tests/support/server_process.h"
#include "tests/support/temp_dir.h"

// What the end-to-end tests of the app share: files, a browser and a fixture that starts the
// real server binary in the test's own directory.
namespace velmora::testing {

// The id of the workspace "Core" that registration creates.
inline const std::string CORE_ID = "ctx_70EA1983";

inline const std::string FORBIDDEN_PAGE =
    "403 - Forbidden\n\nNot authorized to perform this action!";

// The whole file; empty when it cannot be read.
inline std::string readFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// Writes the file, creating its folders.
inline void writeFile(const std::filesystem::path& path, const std::string& contents) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << contents;
}

// The server's answer; a test failure and an empty reply when there is none.
inline HttpReply answerTo(std::string_view method, std::string_view target,
                          const HeaderList& headers = {}, std::string_view body = {}) {
  std::optional<HttpReply> reply = httpRequest(method, target, headers, body);
  if (!reply) {
    ADD_FAILURE() << "no answer to " << method << " " << target;
    return {};
  }
  return std::move(*reply);
}

// One browser: it sends the session cookie the server last set and drops it when the server
// ends it.
class Browser {
 public:
  HttpReply get(std::string_view target) { return send("GET", target); }

  HttpReply post(std::string_view target, const HeaderList& fields = {}) {
    return send("POST", target, FORM_CONTENT_TYPE, formBody(fields));
  }

  HttpReply send(std::string_view method, std::string_view target, HeaderList headers = {},
                 std::string_view body = {}) {
    if (!m_cookie.empty()) {
      headers.emplace_back("Cookie", m_cookie);
    }
    HttpReply reply = answerTo(method, target, headers, body);
    for (const std::string& setCookie : reply.headerValues("Set-Cookie")) {
      const std::string pair = cookiePairOf(setCookie);
      m_cookie = pair == "velmora_session=" ? "" : pair;
    }
    return reply;
  }

  const std::string& cookie() const { return m_cookie; }
  void setCookie(std::string cookie) { m_cookie = std::move(cookie); }

 private:
  std::string m_cookie;
};

// Each test in a fresh directory with the app's port free; starts the app binary there.
class AppTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    ASSERT_TRUE(waitUntilPortIsFree(APP_PORT)) << "port 8082 is taken by another process";
  }

  // Starts the app without waiting for it.
  ServerProcess startApp(const std::vector<std::string>& arguments = {}) {
    return ServerProcess::startBinary(VELMORA_APP_BINARY, arguments, directory());
  }

  // Starts the app and waits until it answers.
  ServerProcess startServing(const std::vector<std::string>& arguments = {}) {
    return startServingApp(directory(), arguments);
  }

  // The folder of a user's workspace below the test directory.
  std::filesystem::path workspaceFolder(const std::string& user, const std::string& id) const {
    return directory() / ".cache" / user / id;
  }
};

}  // namespace velmora::testing

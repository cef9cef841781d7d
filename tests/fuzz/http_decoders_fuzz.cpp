// The URL, form and cookie decoders and the static-file path check on arbitrary bytes: no
// exception, escapes round-trip, and no path ever names a file outside the served folder.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include <unistd.h>

#include "tests/fuzz/fuzz_check.h"
#include "web/http/static_files.h"
#include "web/http/url_encoding.h"

namespace {

namespace fs = std::filesystem;
using velmora::fuzz::check;

// A served folder with a file, a subfolder and a link out of it, beside a file it must hide.
const fs::path& servedRoot() {
  // The lambda runs once per process. The folder name carries the process id, so fuzzing processes
  // running side by side build separate trees, and remove_all clears any tree left under the same
  // name before it is rebuilt.
  static const fs::path root = [] {
    const fs::path base =
        fs::temp_directory_path() / ("velmora-static-root-" + std::to_string(::getpid()));
    fs::remove_all(base);
    fs::create_directories(base / "public" / "sub");
    std::ofstream(base / "public" / "index.html") << "<p>index</p>";
    std::ofstream(base / "public" / "sub" / "a.txt") << "a";
    std::ofstream(base / "secret.txt") << "secret";
    // "out" links back to the base and "secret-link.txt" to the secret file, so a path that
    // follows either link resolves outside the served folder and must be refused.
    fs::create_directory_symlink(base, base / "public" / "out");
    fs::create_symlink(base / "secret.txt", base / "public" / "secret-link.txt");
    // The root is made canonical so that isWithinRoot compares it against other canonical paths.
    return fs::canonical(base / "public");
  }();
  return root;
}

// Every byte is escaped, not only reserved ones, as two uppercase hex digits; for example "a/"
// becomes "%61%2F".
std::string percentEncoded(std::string_view text) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    out += '%';
    out += HEX[byte >> 4];
    out += HEX[byte & 15];
  }
  return out;
}

// The file's canonical path follows links, and the root's components must be a leading run of its
// components; comparing components rather than characters keeps a sibling such as "public2" out.
bool isWithinRoot(const fs::path& file) {
  const fs::path canonical = fs::canonical(file);
  const auto mismatch =
      std::mismatch(servedRoot().begin(), servedRoot().end(), canonical.begin(), canonical.end());
  return mismatch.first == servedRoot().end();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = velmora::fuzz::asText(data, size);

  const std::string encoded = percentEncoded(text);
  check(velmora::decodePercentEscapes(encoded) == std::string(text),
        "a percent-encoded path does not decode to itself");
  check(velmora::decodeFormComponent(encoded) == text,
        "a percent-encoded form component does not decode to itself");
  if (text.find('%') == std::string_view::npos) {
    check(velmora::decodePercentEscapes(text) == std::string(text),
          "a path without escapes changed when decoded");
  }

  const auto pairs = velmora::parseUrlEncoded(text);
  // n separators give at most n + 1 items, so each bound is an upper limit, not a count.
  check(pairs.size() <= static_cast<std::size_t>(std::count(text.begin(), text.end(), '&')) + 1,
        "more form pairs than items");
  const auto cookies = velmora::parseCookieHeader(text);
  check(cookies.size() <= static_cast<std::size_t>(std::count(text.begin(), text.end(), ';')) + 1,
        "more cookies than items");

  // Each input is tried raw and fully percent-encoded, so "../" is also tried as "%2E%2E%2F"; only
  // paths the check accepts are tested.
  for (const std::string_view path : {text, std::string_view(encoded)}) {
    if (const auto file = velmora::staticFilePath(servedRoot(), path)) {
      check(isWithinRoot(*file), "a request path left the served folder");
    }
  }
  return 0;
}

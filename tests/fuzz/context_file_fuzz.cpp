// A workspace's "context.json" on arbitrary bytes, read alone and through the load of a
// user's workspaces from disk: only the JSON parse and access errors escape, and the load
// fails exactly when the reading does; an accepted display name is valid UTF-8 and its written
// file reads back as the same name; a failed load leaves every display name and the active
// workspace as they were. Writes ".cache/" under the working directory.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "platform/files.h"
#include "platform/json.h"
#include "platform/text.h"
#include "runtime/user_runtime.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

using velmora::fuzz::check;

constexpr std::string_view USER = "fuzz_context";
constexpr std::string_view READ_ID = "ctx_C0000000";
constexpr std::string_view HELD_ID = "ctx_A0000000";

enum class Outcome { Accepted, ParseError, AccessError };

template <typename Read>
Outcome outcomeOf(Read&& read) {
  try {
    read();
    return Outcome::Accepted;
  } catch (const velmora::JsonParseError&) {
    return Outcome::ParseError;
  } catch (const velmora::JsonAccessError&) {
    return Outcome::AccessError;
  }
}

// A runtime that already holds one workspace, which is not on disk and is active.
const velmora::UserRuntime& heldRuntime() {
  static const velmora::UserRuntime* const runtime = [] {
    auto* held = new velmora::UserRuntime;
    const std::string id(HELD_ID);
    held->contexts.insert_or_assign(id, velmora::UserContext(id, "fuzz_held"));
    held->meta.insert_or_assign(id, velmora::ContextMeta{id, "Held"});
    held->activeContextId = id;
    return held;
  }();
  return *runtime;
}

std::map<std::string, std::string> displayNames(const velmora::UserRuntime& runtime) {
  std::map<std::string, std::string> names;
  for (const auto& [id, meta] : runtime.meta) {
    names.emplace(id, meta.displayName);
  }
  return names;
}

void checkReadAlone(std::string_view text, Outcome& outcome, std::string& name) {
  outcome = outcomeOf([&] { name = velmora::contextFileDisplayName(text); });
  if (outcome != Outcome::Accepted) {
    return;
  }
  check(velmora::isValidUtf8(name), "a display name that is not valid UTF-8 was accepted");
  const std::string written = velmora::contextFileText(name);
  std::string reread;
  check(outcomeOf([&] { reread = velmora::contextFileDisplayName(written); }) == Outcome::Accepted,
        "the written context file does not read back");
  check(reread == name, "the written context file reads back as another name");
  std::string compact = "{\"displayName\":";
  velmora::appendJsonString(compact, name);
  compact += "}";
  check(written == compact, "the context file is not the one compact object");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = velmora::fuzz::asText(data, size);
  Outcome alone = Outcome::Accepted;
  std::string name;
  checkReadAlone(text, alone, name);

  const std::string folder = velmora::workspaceFolder(std::string(USER), std::string(READ_ID));
  velmora::writeWithDirs(folder + "/context.json", std::string(text));
  velmora::UserRuntime runtime = heldRuntime();
  const Outcome loaded =
      outcomeOf([&] { velmora::loadContextsFromDisk(runtime, std::string(USER)); });
  check(loaded == alone, "the load and the reading of one context file disagree");
  if (loaded != Outcome::Accepted) {
    check(displayNames(runtime) == displayNames(heldRuntime()),
          "a failed load changed a display name");
    check(runtime.activeContextId == heldRuntime().activeContextId,
          "a failed load changed the active workspace");
    return 0;
  }
  check(runtime.meta.at(std::string(READ_ID)).displayName == name,
        "the load took another display name");
  check(runtime.meta.at(std::string(HELD_ID)).displayName == "Held",
        "the load changed a workspace it did not read");
  check(runtime.activeContextId == HELD_ID, "the load changed the active workspace");
  return 0;
}

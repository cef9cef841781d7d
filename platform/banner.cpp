#include "platform/banner.h"

#include <array>
#include <string_view>

namespace velmora {

namespace {

constexpr std::size_t kBoxWidth = 60;
constexpr std::size_t kValueEnd = 57;

// VELMORA in five rows of full blocks.
constexpr std::array<std::string_view, 5> kArt = {
    "█   █  █████  █      █   █   ███   ████    ███ ",
    "█   █  █      █      ██ ██  █   █  █   █  █   █",
    "█   █  ████   █      █ █ █  █   █  ████   █████",
    " █ █   █      █      █   █  █   █  █  █   █   █",
    "  █    █████  █████  █   █   ███   █   █  █   █",
};

std::string boxLine(std::string_view label, std::string_view value) {
  std::string line = "+++   ";
  line += label;
  line += value;
  line.resize(kValueEnd, ' ');
  line += "+++";
  return line;
}

std::string banner(std::string_view name) {
  const std::string border(kBoxWidth, '+');
  const std::string blank = "+++" + std::string(kBoxWidth - 6, ' ') + "+++";
  std::string text = "\x1b[32m\n";
  for (const std::string_view row : kArt) {
    text += row;
    text += '\n';
  }
  text += "\x1b[95m\n";
  text += border + "\n" + border + "\n";
  text += blank + "\n";
  text += boxLine("App Name      : ", name) + "\n";
  text += boxLine("Version       : ", VELMORA_VERSION) + "\n";
  text += blank + "\n";
  text += border + "\n" + border + "\n";
  text += "\x1b[0m\n\n";
  return text;
}

}  // namespace

std::string App(const std::string& /*appName_IN*/, const std::string& /*date_IN*/) {
  return banner("Velmora Studio");
}

std::string Logo_TestHarness() {
  return banner("Velmora OS Test Harness");
}

}  // namespace velmora

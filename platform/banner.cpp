/*
 * Builds the start-up banner text: a block-letter logo followed by a box of plus signs holding the
 * application name and VELMORA_VERSION, wrapped in ANSI colour escapes and ended by a reset.
 */
#include "platform/banner.h"

#include <array>
#include <string_view>

namespace velmora {

namespace {

constexpr std::size_t BOX_WIDTH = 60;
constexpr std::size_t VALUE_END = 57;

// VELMORA in five rows of full blocks.
constexpr std::array<std::string_view, 5> ART = {
    "█   █  █████  █      █   █   ███   ████    ███ ",
    "█   █  █      █      ██ ██  █   █  █   █  █   █",
    "█   █  ████   █      █ █ █  █   █  ████   █████",
    " █ █   █      █      █   █  █   █  █  █   █   █",
    "  █    █████  █████  █   █   ███   █   █  █   █",
};

// Pads or truncates to 57 bytes and closes with three plus signs, so each line is 60 bytes wide
// like the border; the 6-byte opening and 16-byte labels leave 35 bytes for the value.
std::string boxLine(std::string_view label, std::string_view value) {
  std::string line = "+++   ";
  line += label;
  line += value;
  line.resize(VALUE_END, ' ');
  line += "+++";
  return line;
}

std::string banner(std::string_view name) {
  const std::string border(BOX_WIDTH, '+');
  // Three plus signs, 54 spaces and three plus signs, matching the 60-byte border.
  const std::string blank = "+++" + std::string(BOX_WIDTH - 6, ' ') + "+++";
  std::string text = "\x1b[32m\n";
  for (const std::string_view row : ART) {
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

// Both arguments are ignored; the name shown is fixed.
std::string App(const std::string& /*appName_IN*/, const std::string& /*date_IN*/) {
  return banner("Velmora Studio");
}

std::string Logo_TestHarness() {
  return banner("Velmora OS Test Harness");
}

}  // namespace velmora

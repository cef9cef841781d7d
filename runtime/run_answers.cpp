#include "runtime/run_answers.h"

#include <utility>

#include "platform/string_room.h"

namespace velmora {
namespace {

constexpr std::size_t LARGE_TEXT_BYTES = std::size_t{1} << 20;

}  // namespace

RunAnswers::Text RunAnswers::textOf(std::string_view name,
                                    const std::function<std::string()>& build) {
  const auto found = m_texts.find(name);
  if (found != m_texts.end()) {
    return found->second;
  }
  std::string built = build();
  // A large text gives back the pages of its unused room in place: a copy into a smaller
  // buffer would hold both at once. A small one is copied when much of its room is unused.
  if (built.capacity() >= LARGE_TEXT_BYTES) {
    releaseUnusedRoom(built);
  } else if (built.capacity() - built.size() > built.size() / 8) {
    built.shrink_to_fit();
  }
  Text text = std::make_shared<const std::string>(std::move(built));
  m_texts.emplace(std::string(name), text);
  return text;
}

}  // namespace velmora

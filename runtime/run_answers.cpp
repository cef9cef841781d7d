#include "runtime/run_answers.h"

#include <utility>

namespace velmora {

RunAnswers::Text RunAnswers::textOf(std::string_view name,
                                    const std::function<std::string()>& build) {
  const auto found = m_texts.find(name);
  if (found != m_texts.end()) {
    return found->second;
  }
  std::string built = build();
  // A copy into a smaller buffer pays only when much of the room is unused.
  if (built.capacity() - built.size() > built.size() / 8) {
    built.shrink_to_fit();
  }
  Text text = std::make_shared<const std::string>(std::move(built));
  m_texts.emplace(std::string(name), text);
  return text;
}

}  // namespace velmora

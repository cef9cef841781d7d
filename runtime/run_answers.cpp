#include "runtime/run_answers.h"

namespace velmora {

RunAnswers::Text RunAnswers::textOf(std::string_view name,
                                    const std::function<std::string()>& build) {
  const auto found = m_texts.find(name);
  if (found != m_texts.end()) {
    return found->second;
  }
  Text text = std::make_shared<const std::string>(build());
  m_texts.emplace(std::string(name), text);
  return text;
}

}  // namespace velmora

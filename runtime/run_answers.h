#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace velmora {

// Answer texts computed from one run of a workspace, by name. Each text is built on first use
// and kept until the workspace starts its next run, which replaces the whole set.
class RunAnswers {
 public:
  using Text = std::shared_ptr<const std::string>;

  // The text kept under `name`; `build` makes it when there is none, and the room it left
  // unused is given back. A failed build keeps nothing and lets its error through.
  Text textOf(std::string_view name, const std::function<std::string()>& build);

  // How many texts are kept.
  std::size_t size() const { return m_texts.size(); }

 private:
  std::map<std::string, Text, std::less<>> m_texts;
};

}  // namespace velmora

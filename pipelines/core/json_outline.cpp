/*
 * Builds a trimmed document from the parse events of JSON text or a file, following a JsonOutline
 * tree. OutlineBuilder keeps a stack of open containers, and each event asks next() where its
 * value goes, given the top container and the last key seen. A value with no place is parsed but
 * discarded. An array whose outline is streamed is created empty; each of its elements is built in
 * one reusable slot and handed to StreamedElements::take when it ends.
 */
#include "pipelines/core/json_outline.h"

#include <utility>
#include <vector>

namespace velmora {

namespace {

class OutlineBuilder : public Json::json_sax_t {
 public:
  OutlineBuilder(const JsonOutline& outline, const StreamedElements& elements)
      : m_outline(outline), m_elements(elements) {}

  bool null() override { return scalar(Json(nullptr)); }
  bool boolean(bool value) override { return scalar(Json(value)); }
  bool number_integer(number_integer_t value) override { return scalar(Json(value)); }
  bool number_unsigned(number_unsigned_t value) override { return scalar(Json(value)); }
  bool number_float(number_float_t value, const string_t&) override { return scalar(Json(value)); }
  bool string(string_t& value) override { return scalar(Json(std::move(value))); }
  bool binary(binary_t&) override { return true; }

  bool start_object(std::size_t) override {
    const Place place = next();
    // An object with no named members keeps only its type. Its `value` stays null, so every member
    // falls through next() and is discarded.
    Open open{nullptr, nullptr, false, place.element, {}};
    if (place.value != nullptr) {
      *place.value = Json::object();
      if (!place.outline->members.empty()) {
        open.value = place.value;
        open.outline = place.outline;
      }
    }
    m_open.push_back(std::move(open));
    return true;
  }
  bool key(string_t& value) override {
    m_open.back().key = std::move(value);
    return true;
  }
  bool end_object() override { return end(); }

  bool start_array(std::size_t) override {
    const Place place = next();
    Open open{nullptr, nullptr, false, place.element, {}};
    if (place.value != nullptr) {
      *place.value = Json::array();
      if (place.outline->streamed) {
        open.value = place.value;
        open.outline = place.outline->streamed.get();
        open.streaming = true;
        // Announced when the array opens, before any of its elements is handed over.
        m_elements.arrayStarts();
      }
    }
    m_open.push_back(std::move(open));
    return true;
  }
  bool end_array() override { return end(); }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

  Json takeDocument() { return std::move(m_document); }

 private:
  // Where a value goes: nowhere when `value` is null.
  struct Place {
    Json* value = nullptr;
    const JsonOutline* outline = nullptr;
    bool element = false;  // an element of a streamed array
  };
  // An open container: built into `value` by `outline` (for a streamed array, the elements'
  // outline), or left out when `value` is null.
  struct Open {
    Json* value;
    const JsonOutline* outline;
    bool streaming;
    bool element;
    std::string key;
  };

  Place next() {
    if (m_open.empty()) {
      return {&m_document, &m_outline, false};
    }
    Open& parent = m_open.back();
    if (parent.value == nullptr) {
      return {};
    }
    if (parent.streaming) {
      // Each element starts from null in the shared slot, replacing the element handed over before
      // it.
      m_element = Json();
      return {&m_element, parent.outline, true};
    }
    const auto member = parent.outline->members.find(parent.key);
    if (member == parent.outline->members.end()) {
      return {};
    }
    // operator[] creates or reuses the member, so a repeated key overwrites the earlier value and
    // the last one stays.
    return {&(*parent.value)[parent.key], &member->second, false};
  }

  bool scalar(Json value) {
    const Place place = next();
    if (place.value != nullptr) {
      *place.value = std::move(value);
      // A scalar element is complete as soon as it is set, so it is handed over at once; container
      // elements wait for end().
      if (place.element) {
        m_elements.take(m_element);
      }
    }
    return true;
  }

  bool end() {
    // Read before pop_back destroys the entry. A container element is handed over only once all
    // its contents are built into m_element.
    const bool element = m_open.back().element;
    m_open.pop_back();
    if (element) {
      m_elements.take(m_element);
    }
    return true;
  }

  const JsonOutline& m_outline;
  const StreamedElements& m_elements;
  Json m_document;
  Json m_element;
  std::vector<Open> m_open;
};

}  // namespace

Json readJsonOutline(std::string_view text, const JsonOutline& outline,
                     const StreamedElements& elements) {
  OutlineBuilder builder(outline, elements);
  parseJsonEvents(text, builder);
  return builder.takeDocument();
}

Json readJsonOutlineOfFile(const std::string& path, std::size_t maxBytes,
                           const JsonOutline& outline, const StreamedElements& elements) {
  OutlineBuilder builder(outline, elements);
  parseJsonFileEvents(path, maxBytes, builder);
  return builder.takeDocument();
}

}  // namespace velmora

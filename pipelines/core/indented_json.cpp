#include "pipelines/core/indented_json.h"

#include <cstddef>
#include <deque>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/json.h"

namespace velmora {

namespace {

constexpr std::size_t INDENT = 4;

// The value as the document model writes it.
template <typename Value>
std::string scalarText(Value&& value) {
  return Json(std::forward<Value>(value)).dump();
}

// Handles every scalar event the same way: hands the scalar's text to `take`.
class ScalarEvents : public Json::json_sax_t {
 public:
  bool null() override { return take(scalarText(nullptr)); }
  bool boolean(bool value) override { return take(scalarText(value)); }
  bool number_integer(number_integer_t value) override { return take(scalarText(value)); }
  bool number_unsigned(number_unsigned_t value) override { return take(scalarText(value)); }
  bool number_float(number_float_t value, const string_t&) override {
    return take(scalarText(value));
  }
  bool string(string_t& value) override { return take(scalarText(std::move(value))); }
  bool binary(binary_t&) override { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 protected:
  virtual bool take(std::string text) = 0;
};

// The first reading: which objects hold their keys in strictly ascending order, numbered in
// document order, and room enough for the indented text.
class OrderScan : public ScalarEvents {
 public:
  bool start_object(std::size_t) override {
    m_room += 2 * INDENT * m_depth + 5;
    m_inOrder.push_back(true);
    m_open.push_back({m_inOrder.size() - 1, {}, true});
    ++m_depth;
    return true;
  }
  bool key(string_t& value) override {
    OpenObject& object = m_open.back();
    if (!object.first && !(object.lastKey < value)) {
      m_inOrder[object.index] = false;
    }
    object.first = false;
    m_room += scalarText(value).size() + 2;
    object.lastKey = value;
    return true;
  }
  bool end_object() override {
    m_open.pop_back();
    --m_depth;
    return true;
  }
  bool start_array(std::size_t) override {
    m_room += 2 * INDENT * m_depth + 5;
    ++m_depth;
    return true;
  }
  bool end_array() override {
    --m_depth;
    return true;
  }

  std::vector<bool> takeOrder() { return std::move(m_inOrder); }
  std::size_t room() const { return m_room; }

 protected:
  bool take(std::string text) override {
    m_room += text.size() + 2 + INDENT * m_depth;
    return true;
  }

 private:
  struct OpenObject {
    std::size_t index;
    std::string lastKey;
    bool first;
  };
  std::vector<bool> m_inOrder;
  std::vector<OpenObject> m_open;
  std::size_t m_depth = 0;
  std::size_t m_room = 0;
};

// The second reading writes the text. An object whose keys come in order is written as it
// goes; any other one keeps its members' texts by key until it ends.
class IndentedWriter : public ScalarEvents {
 public:
  IndentedWriter(std::string& out, std::vector<bool> inOrder)
      : m_out(out), m_inOrder(std::move(inOrder)) {}

  bool start_object(std::size_t) override {
    std::string& sink = beginValue();
    const bool inOrder = m_inOrder[m_objects++];
    if (inOrder) {
      sink.push_back('{');
    }
    m_open.push_back(Open{true, !inOrder, true, &sink, {}, nullptr});
    return true;
  }
  bool key(string_t& value) override {
    Open& object = m_open.back();
    if (object.held) {
      object.current = &object.members[value];
      object.current->clear();
      return true;
    }
    separate(object);
    *object.sink += scalarText(value);
    *object.sink += ": ";
    return true;
  }
  bool end_object() override {
    Open& object = m_open.back();
    if (object.held) {
      writeHeld(object);
    } else {
      close(object, '}');
    }
    m_open.pop_back();
    return true;
  }
  bool start_array(std::size_t) override {
    std::string& sink = beginValue();
    sink.push_back('[');
    m_open.push_back(Open{false, false, true, &sink, {}, nullptr});
    return true;
  }
  bool end_array() override {
    close(m_open.back(), ']');
    m_open.pop_back();
    return true;
  }

 protected:
  bool take(std::string text) override {
    beginValue() += text;
    return true;
  }

 private:
  struct Open {
    bool isObject;
    bool held;
    bool empty;
    std::string* sink;
    std::map<std::string, std::string> members;  // of a held object
    std::string* current;                        // the member being written
  };

  std::size_t depth() const { return m_open.size(); }

  void indent(std::string& sink, std::size_t levels) const { sink.append(INDENT * levels, ' '); }

  void separate(Open& container) {
    *container.sink += container.empty ? "\n" : ",\n";
    container.empty = false;
    indent(*container.sink, depth());
  }

  // Where the next value's text goes, after the separator an array element needs.
  std::string& beginValue() {
    if (m_open.empty()) {
      return m_out;
    }
    Open& container = m_open.back();
    if (container.held) {
      return *container.current;
    }
    if (!container.isObject) {
      separate(container);
    }
    return *container.sink;
  }

  void close(Open& container, char bracket) {
    if (!container.empty) {
      container.sink->push_back('\n');
      indent(*container.sink, depth() - 1);
    }
    container.sink->push_back(bracket);
  }

  void writeHeld(Open& object) {
    std::string& sink = *object.sink;
    sink.push_back('{');
    bool first = true;
    for (auto& [key, text] : object.members) {
      sink += first ? "\n" : ",\n";
      first = false;
      indent(sink, depth());
      sink += scalarText(key);
      sink += ": ";
      sink += text;
      std::string().swap(text);
    }
    if (!first) {
      sink.push_back('\n');
      indent(sink, depth() - 1);
    }
    sink.push_back('}');
  }

  std::string& m_out;
  std::vector<bool> m_inOrder;
  std::size_t m_objects = 0;
  // A deque keeps the members of the open containers in place as containers open and close.
  std::deque<Open> m_open;
};

}  // namespace

std::string indentedJsonText(std::string_view text) {
  OrderScan scan;
  parseJsonEvents(text, scan);
  std::string out;
  out.reserve(scan.room());
  IndentedWriter writer(out, scan.takeOrder());
  parseJsonEvents(text, writer);
  return out;
}

}  // namespace velmora

#pragma once

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

namespace velmora {

// A list that is never changed once made. Copies share one block of values, so many records
// can hold the same list without copying it; two lists are equal when their values are.
template <typename T>
class SharedList {
 public:
  using value_type = T;
  using const_iterator = typename std::vector<T>::const_iterator;
  using iterator = const_iterator;

  SharedList() = default;
  // Implicit, so a vector or a brace list stands wherever a list is expected.
  SharedList(std::vector<T> values)  // NOLINT(google-explicit-constructor)
      : m_values(values.empty() ? nullptr
                                : std::make_shared<const std::vector<T>>(std::move(values))) {}
  SharedList(std::initializer_list<T> values) : SharedList(std::vector<T>(values)) {}

  const std::vector<T>& values() const { return m_values ? *m_values : noValues(); }
  operator const std::vector<T>&() const {
    return values();
  }  // NOLINT(google-explicit-constructor)

  const_iterator begin() const { return values().begin(); }
  const_iterator end() const { return values().end(); }
  std::size_t size() const { return m_values ? m_values->size() : 0; }
  bool empty() const { return size() == 0; }
  const T& operator[](std::size_t i) const { return (*m_values)[i]; }

  friend bool operator==(const SharedList& a, const SharedList& b) {
    return a.m_values == b.m_values || a.values() == b.values();
  }

 private:
  static const std::vector<T>& noValues() {
    static const std::vector<T> none;
    return none;
  }

  std::shared_ptr<const std::vector<T>> m_values;
};

}  // namespace velmora

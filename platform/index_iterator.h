/*
 * Lets code walk any container that has an indexed operator[] as a random-access range whose
 * elements are produced as fresh values. The iterator stores only a container pointer and an
 * index, reads through operator[] by value, and does all its arithmetic on the index. It declares
 * an input category, because the older forward categories require a true reference, and a
 * random-access concept for C++20 ranges.
 */
#pragma once

#include <compare>
#include <cstddef>
#include <iterator>

namespace velmora {

// A random-access iterator over a container that gives its elements by value from
// `container[at]`: its reference is that value, so it walks views made on the fly.
template <typename Container, typename Value>
class IndexIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using iterator_concept = std::random_access_iterator_tag;
  using value_type = Value;
  using difference_type = std::ptrdiff_t;
  using pointer = void;
  using reference = Value;

  // A default iterator has no container. It can be compared, but not dereferenced.
  IndexIterator() = default;
  // Only a pointer is held, so the container must outlive every iterator made over it.
  IndexIterator(const Container* container, std::size_t at) : m_container(container), m_at(at) {}

  // Each dereference calls operator[] again and returns a new value.
  Value operator*() const { return (*m_container)[m_at]; }
  Value operator[](difference_type offset) const {
    // The index goes through signed ptrdiff_t so that a negative offset works: at 5 with offset
    // -2, index 3 is read.
    return (*m_container)[static_cast<std::size_t>(static_cast<difference_type>(m_at) + offset)];
  }
  IndexIterator& operator++() {
    ++m_at;
    return *this;
  }
  IndexIterator operator++(int) {
    IndexIterator before = *this;
    ++m_at;
    return before;
  }
  IndexIterator& operator--() {
    --m_at;
    return *this;
  }
  IndexIterator operator--(int) {
    IndexIterator before = *this;
    --m_at;
    return before;
  }
  IndexIterator& operator+=(difference_type offset) {
    // Same signed route as operator[]. Moving from 4 by -4 gives 0, and going below 0 leaves the
    // range.
    m_at = static_cast<std::size_t>(static_cast<difference_type>(m_at) + offset);
    return *this;
  }
  // Negates the offset and reuses +=.
  IndexIterator& operator-=(difference_type offset) { return *this += -offset; }
  friend IndexIterator operator+(IndexIterator at, difference_type offset) { return at += offset; }
  friend IndexIterator operator+(difference_type offset, IndexIterator at) { return at += offset; }
  friend IndexIterator operator-(IndexIterator at, difference_type offset) { return at -= offset; }
  // The distance is the signed difference of the two indexes: 7 minus 3 gives 4, and 3 minus 7
  // gives -4.
  friend difference_type operator-(const IndexIterator& a, const IndexIterator& b) {
    return static_cast<difference_type>(a.m_at) - static_cast<difference_type>(b.m_at);
  }
  // Only the index is compared, not the container, so compare only iterators over the same
  // container.
  friend bool operator==(const IndexIterator& a, const IndexIterator& b) {
    return a.m_at == b.m_at;
  }
  friend std::strong_ordering operator<=>(const IndexIterator& a, const IndexIterator& b) {
    return a.m_at <=> b.m_at;
  }

 private:
  const Container* m_container = nullptr;
  std::size_t m_at = 0;
};

}  // namespace velmora

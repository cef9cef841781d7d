#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <type_traits>
#include <utility>

namespace velmora {

// A growing array of plain values in one block of malloc's. It grows by half and is grown and
// shrunk with realloc, so that a large block is moved by remapping its pages rather than copied
// beside itself.
template <typename T>
class ReallocArray {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  ReallocArray() = default;
  ReallocArray(const ReallocArray& other) { append(other.m_data, other.m_size); }
  ReallocArray(ReallocArray&& other) noexcept
      : m_data(std::exchange(other.m_data, nullptr)),
        m_size(std::exchange(other.m_size, 0)),
        m_capacity(std::exchange(other.m_capacity, 0)) {}
  ReallocArray& operator=(ReallocArray other) noexcept {
    std::swap(m_data, other.m_data);
    std::swap(m_size, other.m_size);
    std::swap(m_capacity, other.m_capacity);
    return *this;
  }
  ~ReallocArray() { std::free(m_data); }

  std::size_t size() const { return m_size; }
  bool empty() const { return m_size == 0; }
  const T* begin() const { return m_data; }
  const T* end() const { return m_data + m_size; }
  T* begin() { return m_data; }
  T* end() { return m_data + m_size; }
  const T* data() const { return m_data; }
  T* data() { return m_data; }
  const T& operator[](std::size_t at) const { return m_data[at]; }
  T& operator[](std::size_t at) { return m_data[at]; }

  void push_back(const T& value) {
    if (m_size == m_capacity) {
      reserveFor(1);
    }
    m_data[m_size++] = value;
  }
  void append(const T* values, std::size_t count) {
    if (count == 0) {
      return;
    }
    if (m_capacity - m_size < count) {
      reserveFor(count);
    }
    std::memcpy(m_data + m_size, values, count * sizeof(T));
    m_size += count;
  }
  void resize(std::size_t size) {
    if (size > m_capacity) {
      reserveFor(size - m_size);
    }
    m_size = size;
  }
  // Room for at least `capacity` values in all, taken at once.
  void reserve(std::size_t capacity) {
    if (capacity > m_capacity) {
      reserveFor(capacity - m_size);
    }
  }
  // Gives back the room beyond the values.
  void shrink() noexcept {
    if (m_size == m_capacity) {
      return;
    }
    if (m_size == 0) {
      std::free(std::exchange(m_data, nullptr));
      m_capacity = 0;
      return;
    }
    if (void* const shrunk = std::realloc(m_data, m_size * sizeof(T))) {
      m_data = static_cast<T*>(shrunk);
      m_capacity = m_size;
    }
  }

 private:
  void reserveFor(std::size_t more) {
    // No block may be larger than the largest object.
    constexpr std::size_t MAX =
        static_cast<std::size_t>(std::numeric_limits<std::ptrdiff_t>::max()) / sizeof(T);
    if (more > MAX - m_size) {
      throw std::bad_alloc();
    }
    const std::size_t least = std::max<std::size_t>(m_size + more, 64 / sizeof(T) + 1);
    const std::size_t grown = m_capacity <= MAX / 3 * 2 ? m_capacity + m_capacity / 2 : MAX;
    const std::size_t capacity = std::max(least, grown);
    void* const block = std::realloc(m_data, capacity * sizeof(T));
    if (block == nullptr) {
      throw std::bad_alloc();
    }
    m_data = static_cast<T*>(block);
    m_capacity = capacity;
  }

  T* m_data = nullptr;
  std::size_t m_size = 0;
  std::size_t m_capacity = 0;
};

}  // namespace velmora

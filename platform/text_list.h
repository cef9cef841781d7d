#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/index_iterator.h"
#include "platform/realloc_array.h"

namespace velmora {

// A list of texts that costs little per text: the bytes of every text one after another in one
// pool, and one 32-bit end offset per text, both grown with ReallocArray, so that a text of
// seven bytes costs eleven (plus the room of the last growth, which shrink_to_fit gives back)
// where a std::vector<std::string> costs some 43. Texts are any bytes, NUL bytes and empty
// texts included; together they hold at most MAX_BYTES bytes.
class TextList {
 public:
  // Walks the texts in order; its reference is the text's std::string_view.
  using Iterator = IndexIterator<TextList, std::string_view>;

  using value_type = std::string_view;
  using reference = std::string_view;
  using const_reference = std::string_view;
  using iterator = Iterator;
  using const_iterator = Iterator;
  using size_type = std::size_t;
  using difference_type = std::ptrdiff_t;

  // The most bytes all texts together may hold: their ends are 32-bit offsets.
  static constexpr std::size_t MAX_BYTES = std::numeric_limits<std::uint32_t>::max();

  TextList() = default;
  TextList(std::initializer_list<std::string_view> texts) {
    for (const std::string_view text : texts) {
      push_back(text);
    }
  }
  TextList(const TextList&) = default;
  TextList(TextList&&) noexcept = default;
  // A copy replaces the texts only once it is whole.
  TextList& operator=(const TextList& other) {
    TextList copy(other);
    swap(copy);
    return *this;
  }
  TextList& operator=(TextList&&) noexcept = default;
  ~TextList() = default;

  std::size_t size() const { return m_ends.size(); }
  bool empty() const { return m_ends.empty(); }
  // The bytes of every text together.
  std::size_t textBytes() const { return m_pool.size(); }

  // The at-th text, valid until the list next changes; `at` must be below size().
  std::string_view operator[](std::size_t at) const {
    const std::uint32_t start = at == 0 ? 0 : m_ends[at - 1];
    return {m_pool.data() + start, m_ends[at] - start};
  }
  std::string_view front() const { return (*this)[0]; }
  std::string_view back() const { return (*this)[size() - 1]; }
  Iterator begin() const { return {this, 0}; }
  Iterator end() const { return {this, size()}; }

  // Appends a copy of `text`, which may be one of the list's own texts. Throws
  // std::length_error when the texts would pass MAX_BYTES and std::bad_alloc when no room is
  // had; either leaves the list as it was.
  void push_back(std::string_view text) {
    const std::size_t before = m_pool.size();
    if (text.size() > MAX_BYTES - before) {
      throw std::length_error("TextList: the texts would pass " + std::to_string(MAX_BYTES) +
                              " bytes");
    }
    // Where the text starts in the pool; `before` or more when it is not in the pool.
    const std::uintptr_t from = reinterpret_cast<std::uintptr_t>(text.data()) -
                                reinterpret_cast<std::uintptr_t>(m_pool.data());
    if (!text.empty() && from < before) {
      // A text of the pool itself, which growing may move.
      m_pool.resize(before + text.size());
      std::memmove(m_pool.data() + before, m_pool.data() + from, text.size());
    } else {
      m_pool.append(text.data(), text.size());
    }
    try {
      m_ends.push_back(static_cast<std::uint32_t>(m_pool.size()));
    } catch (...) {
      m_pool.resize(before);
      throw;
    }
  }

  // Removes every text and gives back their room.
  void clear() noexcept { TextList().swap(*this); }
  // Gives back the room of the last growths beyond the texts.
  void shrink_to_fit() noexcept {
    m_pool.shrink();
    m_ends.shrink();
  }
  void swap(TextList& other) noexcept {
    std::swap(m_pool, other.m_pool);
    std::swap(m_ends, other.m_ends);
  }
  friend void swap(TextList& a, TextList& b) noexcept { a.swap(b); }

  // Every text as a std::string, in order, for a caller that needs strings.
  std::vector<std::string> strings() const {
    std::vector<std::string> texts;
    texts.reserve(size());
    for (const std::string_view text : *this) {
      texts.emplace_back(text);
    }
    return texts;
  }

  // The same texts in the same order.
  friend bool operator==(const TextList& a, const TextList& b) {
    return a.size() == b.size() && a.textBytes() == b.textBytes() &&
           (a.empty() ||
            std::memcmp(a.m_ends.data(), b.m_ends.data(), a.size() * sizeof(std::uint32_t)) == 0) &&
           (a.textBytes() == 0 ||
            std::memcmp(a.m_pool.data(), b.m_pool.data(), a.textBytes()) == 0);
  }

 private:
  // Every text's bytes, one after another.
  ReallocArray<char> m_pool;
  // Where each text ends in the pool; the next one starts there.
  ReallocArray<std::uint32_t> m_ends;
};

}  // namespace velmora

#include "platform/text_list.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <ranges>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora {
namespace {

static_assert(std::random_access_iterator<TextList::Iterator>);
static_assert(std::ranges::random_access_range<const TextList>);
static_assert(std::is_nothrow_move_constructible_v<TextList>);
static_assert(std::is_nothrow_move_assignable_v<TextList>);

using Strings = std::vector<std::string>;

// The texts walked with the iterators.
Strings walked(const TextList& list) {
  Strings texts;
  for (const std::string_view text : list) {
    texts.emplace_back(text);
  }
  return texts;
}

// The texts read by index.
Strings indexed(const TextList& list) {
  Strings texts;
  for (std::size_t at = 0; at < list.size(); ++at) {
    texts.emplace_back(list[at]);
  }
  return texts;
}

void expectHolds(const TextList& list, const Strings& model) {
  ASSERT_EQ(list.size(), model.size());
  EXPECT_EQ(list.empty(), model.empty());
  std::size_t bytes = 0;
  for (const std::string& text : model) {
    bytes += text.size();
  }
  EXPECT_EQ(list.textBytes(), bytes);
  EXPECT_EQ(list.strings(), model);
  EXPECT_EQ(walked(list), model);
  EXPECT_EQ(indexed(list), model);
  if (!model.empty()) {
    EXPECT_EQ(list.front(), model.front());
    EXPECT_EQ(list.back(), model.back());
  }
}

std::string withNul(std::string_view before, std::string_view after) {
  std::string text(before);
  text.push_back('\0');
  text.append(after);
  return text;
}

// Each case's texts come back as they went in, the same by index, walked and as strings.
TEST(TextListTest, KeepsEveryTextOfATable) {
  const std::string longText(70000, 'L');
  std::string longWithNuls(65537, 'n');
  longWithNuls[0] = '\0';
  longWithNuls[40000] = '\0';
  longWithNuls.back() = '\0';
  const std::vector<Strings> table = {
      {},
      {""},
      {"", "", ""},
      {"A"},
      {"S000123"},
      {"aa", "a", "B", "\xc3\xa9", "a"},
      {"", "X", "", "", "YY", ""},
      {std::string(1, '\0')},
      {withNul("A", "B"), withNul("", ""), withNul("AB", "")},
      {longText},
      {"short", longText, "", longWithNuls, "end"},
      {longText, longText, longText},
      {std::string(1 << 20, 'M'), "after"},
  };
  for (const Strings& texts : table) {
    SCOPED_TRACE(texts.size());
    TextList list;
    for (const std::string& text : texts) {
      list.push_back(text);
    }
    expectHolds(list, texts);
    list.shrink_to_fit();
    expectHolds(list, texts);
  }
}

// Texts pushed one by one across many growths of both pools keep their order and bytes.
TEST(TextListTest, KeepsManyTextsAcrossGrowths) {
  TextList list;
  Strings model;
  for (int i = 0; i < 300000; ++i) {
    std::string text = i % 1000 == 999 ? std::string(static_cast<std::size_t>(i % 5000), 'z')
                       : i % 7 == 0    ? std::string()
                                       : "S" + std::to_string(i);
    if (i % 11 == 0) {
      text.push_back('\0');
    }
    list.push_back(text);
    model.push_back(std::move(text));
  }
  expectHolds(list, model);
  list.shrink_to_fit();
  expectHolds(list, model);
}

// The iterators reach any text, forwards and backwards, and serve the standard algorithms.
TEST(TextListTest, IteratesAtRandom) {
  const TextList list = {"d", "b", "", "a", "c"};
  const TextList::Iterator first = list.begin();
  EXPECT_EQ(list.end() - first, 5);
  EXPECT_EQ(first[3], "a");
  EXPECT_EQ(*(first + 4), "c");
  EXPECT_EQ(*(4 + first), "c");
  EXPECT_EQ(*(list.end() - 1), "c");
  TextList::Iterator at = list.end();
  --at;
  at -= 2;
  EXPECT_EQ(*at, "");
  at++;
  EXPECT_EQ(*at, "a");
  EXPECT_LT(first, at);
  EXPECT_EQ(std::find(list.begin(), list.end(), "a") - list.begin(), 3);
  std::vector<std::string_view> sorted(list.begin(), list.end());
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, (std::vector<std::string_view>{"", "a", "b", "c", "d"}));
  EXPECT_EQ(std::ranges::distance(list), 5);
  const TextList empty;
  EXPECT_EQ(empty.begin(), empty.end());
}

// Copies hold the same texts on their own; moves leave the source empty; clear empties and
// the list can be filled again.
TEST(TextListTest, CopiesMovesAndClears) {
  const Strings model = {"one", "", std::string(70000, 't'), withNul("f", "our")};
  TextList list;
  for (const std::string& text : model) {
    list.push_back(text);
  }
  TextList copy = list;
  expectHolds(copy, model);
  copy.push_back("five");
  expectHolds(list, model);
  EXPECT_EQ(copy.back(), "five");

  TextList assigned = {"old", "texts"};
  assigned = list;
  expectHolds(assigned, model);
  const TextList& self = assigned;
  assigned = self;
  expectHolds(assigned, model);

  TextList moved = std::move(copy);
  EXPECT_EQ(moved.size(), model.size() + 1);
  EXPECT_TRUE(copy.empty());
  EXPECT_EQ(copy.textBytes(), 0u);
  copy.push_back("again");
  expectHolds(copy, {"again"});

  TextList movedInto = {"x"};
  movedInto = std::move(moved);
  EXPECT_EQ(movedInto.size(), model.size() + 1);
  EXPECT_TRUE(moved.empty());

  movedInto.clear();
  expectHolds(movedInto, {});
  movedInto.push_back("");
  movedInto.push_back("y");
  expectHolds(movedInto, {"", "y"});

  TextList other = {"a", "b"};
  swap(other, movedInto);
  expectHolds(other, {"", "y"});
  expectHolds(movedInto, {"a", "b"});

  list = {"X"};
  expectHolds(list, {"X"});
  list = {};
  expectHolds(list, {});
}

// Lists are equal when they hold the same texts in the same order, however they were built.
TEST(TextListTest, EqualsByTextsAndOrder) {
  TextList grown;
  grown.push_back("ab");
  grown.push_back("");
  grown.push_back(withNul("c", ""));
  TextList shrunk = grown;
  shrunk.shrink_to_fit();
  EXPECT_EQ(grown, shrunk);
  EXPECT_EQ(grown, (TextList{"ab", "", withNul("c", "")}));
  // The same bytes cut in other places, or in another order, are other texts.
  EXPECT_NE(grown, (TextList{"a", "b", withNul("c", "")}));
  EXPECT_NE(grown, (TextList{"ab", withNul("c", ""), ""}));
  EXPECT_NE(grown, (TextList{"ab", "", "c"}));
  EXPECT_NE(grown, (TextList{"ab", ""}));
  EXPECT_NE((TextList{""}), TextList{});
  EXPECT_NE((TextList{"", ""}), (TextList{""}));
  EXPECT_EQ(TextList{}, TextList{});
  TextList cleared = grown;
  cleared.clear();
  EXPECT_EQ(cleared, TextList{});
}

// A text of the list itself may be pushed, also when the push grows the pool.
TEST(TextListTest, PushesItsOwnTexts) {
  TextList list = {"first", std::string(100, 'h')};
  Strings model = list.strings();
  for (int i = 0; i < 2000; ++i) {
    const std::string_view own = list[static_cast<std::size_t>(i) % list.size()];
    model.emplace_back(own);
    list.push_back(own);
  }
  expectHolds(list, model);
}

// Texts past 4 GiB together are refused with std::length_error, the list left as it was. The
// too long texts are a reserved mapping that is never read, so nothing is copied.
TEST(TextListTest, RefusesTextsPastItsLimit) {
  const std::size_t length = TextList::MAX_BYTES + 1;
  void* const block =
      ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(block, MAP_FAILED);
  const std::string_view huge(static_cast<const char*>(block), length);
  TextList list;
  EXPECT_THROW(list.push_back(huge), std::length_error);
  expectHolds(list, {});
  list.push_back("abc");
  try {
    list.push_back(huge.substr(0, TextList::MAX_BYTES - 2));
    ADD_FAILURE() << "no error";
  } catch (const std::length_error& error) {
    EXPECT_EQ(std::string(error.what()), "TextList: the texts would pass 4294967295 bytes");
  }
  expectHolds(list, {"abc"});
  ::munmap(block, length);
}

}  // namespace
}  // namespace velmora

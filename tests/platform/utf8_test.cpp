/*
 * Tests the UTF-8 helpers. decodeUtf8 reads one sequence from the front of a text and reports its
 * code point and byte count, with a length of 0 marking a rejected sequence. isValidUtf8 judges a
 * whole text, and trimUnicodeSpace cuts white space from both ends.
 */
#include "platform/text.h"

#include <gtest/gtest.h>

#include <string>

namespace velmora {
namespace {

TEST(Utf8Test, DecodesWellFormedSequences) {
  struct Case {
    std::string bytes;
    char32_t value;
    std::size_t length;
  };
  // The cases run from one to four bytes and end at 0x10FFFF, the highest value a four-byte
  // sequence may carry.
  for (const Case& c :
       {Case{"A", U'A', 1}, Case{"\xC3\xA9", 0xE9, 2}, Case{"\xE2\x82\xAC", 0x20AC, 3},
        Case{"\xF0\x9F\x98\x80", 0x1F600, 4}, Case{"\xF4\x8F\xBF\xBF", 0x10FFFF, 4}}) {
    const CodePoint point = decodeUtf8(c.bytes);
    EXPECT_EQ(point.value, c.value) << c.bytes;
    EXPECT_EQ(point.length, c.length) << c.bytes;
  }
}

TEST(Utf8Test, RejectsMalformedSequences) {
  for (const std::string bytes :
       {"\x80", "\xC3", "\xC3\x28", "\xC0\xAF", "\xE0\x80\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80",
        "\xF8\x88\x80\x80\x80", "\xFF"}) {
    // Each byte string breaks UTF-8 in its own way. The decoder must refuse it at the front of a
    // text, and putting valid "ok" before it must not hide it from the whole-text check.
    EXPECT_EQ(decodeUtf8(bytes).length, 0u) << bytes;
    EXPECT_FALSE(isValidUtf8("ok" + bytes));
  }
  // An empty text holds no bad sequence, so it counts as valid.
  EXPECT_TRUE(isValidUtf8(""));
  EXPECT_TRUE(isValidUtf8("plain \xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"));
}

// Whole plain words are checked at once: a sequence is judged the same at every offset from
// a word's start and with plain text after it.
TEST(Utf8Test, JudgesASequenceAlikeAtEveryOffset) {
  struct Case {
    std::string bytes;
    bool valid;
  };
  for (const Case& c : {Case{"\x80", false}, Case{"\xC3", false}, Case{"\xED\xA0\x80", false},
                        Case{"\xF4\x90\x80\x80", false}, Case{"\xFF", false},
                        Case{"\xC3\xA9", true}, Case{"\xF0\x9F\x98\x80", true}}) {
    for (std::size_t before = 0; before < 18; ++before) {
      // With before running from 0 to 17 and these tails, the sequence lands at many alignments
      // with varied plain bytes after it, so a check that takes several bytes at a time must still
      // give the same answer.
      for (const std::size_t after : {0, 1, 7, 8, 9}) {
        const std::string text = std::string(before, 'a') + c.bytes + std::string(after, 'z');
        EXPECT_EQ(isValidUtf8(text), c.valid) << before << " " << after;
      }
    }
  }
}

TEST(Utf8Test, TrimsUnicodeWhiteSpaceAtBothEnds) {
  struct Case {
    std::string text;
    std::string trimmed;
  };
  for (const Case& c : {
           Case{"  a b  ", "a b"},
           Case{"\t\n\v\f\ra\r\n", "a"},
           Case{"\xC2\x85\xC2\xA0"
                "a\xE1\x9A\x80",
                "a"},  // NEL, NBSP, Ogham
           Case{"\xE2\x80\x80\xE2\x80\x8A"
                "a\xE2\x80\xAF",
                "a"},  // en quad, hair, NNBSP
           Case{"\xE2\x80\xA8\xE2\x80\xA9"
                "a\xE2\x81\x9F\xE3\x80\x80",
                "a"},  // LS, PS, MMSP
           Case{"\xE2\x80\x8B"
                "a",
                "\xE2\x80\x8B"
                "a"},  // zero width space stays
           Case{"   ", ""},
           Case{"", ""},
           Case{"a\xE3\x80\x80\xE3 ", "a\xE3\x80\x80\xE3"},  // stops at a broken tail
           Case{"\xC3\xA9", "\xC3\xA9"},
       }) {
    // A zero width space is not white space here. In the broken-tail case, the space before the
    // lone lead byte is never reached.
    EXPECT_EQ(trimUnicodeSpace(c.text), c.trimmed) << c.text;
  }
}

}  // namespace
}  // namespace velmora

/*
 * Tests that form components decode leniently while paths decode strictly, plus url-encoded pairs,
 * cookie headers and case-free name comparison.
 */
#include "web/http/url_encoding.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

// A '%' not followed by two hex digits is kept literally and scanning resumes at the next
// character, so "%%41" gives "%A" and "%4%41%" gives "%4A%".
TEST(UrlEncoding, FormComponentsDecodePlusAndEscapesAndKeepBrokenEscapes) {
  EXPECT_EQ(decodeFormComponent("a+b%20c%2Bd"), "a b c+d");
  EXPECT_EQ(decodeFormComponent("%41%6a%7E"), "Aj~");
  EXPECT_EQ(decodeFormComponent("100%"), "100%");
  EXPECT_EQ(decodeFormComponent("%zz%4"), "%zz%4");
  EXPECT_EQ(decodeFormComponent("%00"), std::string(1, '\0'));
  EXPECT_EQ(decodeFormComponent("%%41"), "%A");
  EXPECT_EQ(decodeFormComponent("%4%41%"), "%4A%");
  EXPECT_EQ(decodeFormComponent("+%2+%"), " %2 %");
}

// In paths '+' stays as it is, and any malformed escape fails the whole decode.
TEST(UrlEncoding, PathEscapesAreStrict) {
  EXPECT_EQ(decodePercentEscapes("/a+b/%2e%2E/%41"), "/a+b/../A");
  EXPECT_EQ(decodePercentEscapes("/plain"), "/plain");
  EXPECT_EQ(decodePercentEscapes("/%zz"), std::nullopt);
  EXPECT_EQ(decodePercentEscapes("/%4"), std::nullopt);
  EXPECT_EQ(decodePercentEscapes("/%"), std::nullopt);
}

// The empty pair between "&&" is skipped, a name with no '=' gets an empty value, and a repeated
// name keeps both values in order. firstValueOf returns the earliest one.
TEST(UrlEncoding, UrlEncodedPairsKeepOrderRepeatsAndEmptyValues) {
  const NameValueList expected{{"a", "1"}, {"b", ""}, {"a", "2"}, {"c d", "e=f"}, {"flag", ""}};
  EXPECT_EQ(parseUrlEncoded("a=1&b=&&a=2&c+d=e%3Df&flag"), expected);
  EXPECT_TRUE(parseUrlEncoded("").empty());
  EXPECT_EQ(firstValueOf(expected, "a"), "1");
  EXPECT_EQ(firstValueOf(expected, "missing"), std::nullopt);
}

TEST(UrlEncoding, CookieHeadersSplitOnSemicolonsAndTrimSpaces) {
  const NameValueList expected{{"a", "1"}, {"velmora_session", "x-y_z"}, {"empty", ""}};
  // Spaces around names and values are trimmed. "novalue" has no '=' and is dropped, unlike "flag"
  // in url-encoded pairs.
  EXPECT_EQ(parseCookieHeader(" a=1;velmora_session=x-y_z ;  empty= ; novalue"), expected);
}

TEST(UrlEncoding, HeaderNamesCompareWithoutCase) {
  EXPECT_TRUE(equalsIgnoringCase("Content-Type", "content-TYPE"));
  EXPECT_FALSE(equalsIgnoringCase("Content-Type", "Content-Typ"));
}

}  // namespace
}  // namespace velmora

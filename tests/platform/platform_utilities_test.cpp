/*
 * Exercises the shared platform helpers one group at a time: the error hierarchy, the banner text,
 * engine status names, parameter defaults, date conversions in UTC and in the local zone, strict
 * number parsing and formatting, escaping and excerpts for the terminal, compact JSON writing with
 * checked member access, and file writes and guarded reads. Tests that change TZ use the
 * LocalTimeZone fixture, which puts the variable back after each test. File tests use relative
 * paths under a TempDirTest fixture.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/banner.h"
#include "platform/common.h"
#include "platform/dates.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/json.h"
#include "platform/text.h"
#include "tests/support/temp_dir.h"

namespace velmora {
namespace {

// getline drops the final empty piece after a trailing newline, so "a\n\n" gives {"a", ""}. The
// banner's closing "\n\n" therefore shows up as exactly one empty last line.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::istringstream stream(text);
  std::string line;
  while (std::getline(stream, line)) {
    result.push_back(line);
  }
  return result;
}

TEST(Errors, EveryPlatformErrorIsAVelmoraError) {
  // Each lambda makes a different helper fail. checkIndex(3, 3) shows that an index equal to the
  // size is out of range.
  const std::vector<std::function<void()>> calls{
      [] { checkIndex(3, 3); },
      [] { parseDouble("x"); },
      [] { readWholeFile("no such file"); },
      [] { jsonMember(Json::object(), "key"); },
  };
  for (std::size_t i = 0; i < calls.size(); ++i) {
    // The index is streamed so that a call which throws the wrong type, or nothing, can be told
    // apart.
    EXPECT_THROW(calls[i](), Error) << "call " << i;
  }
}

TEST(Banner, BoxLinesAreSixtyCharactersWide) {
  // App's two arguments do not reach the text. Here they are "ignored", and ShowsNameAndVersion
  // passes "x" and "y" yet still sees a fixed name and version.
  for (const std::string& text : {App("ignored", "ignored"), Logo_TestHarness()}) {
    const std::vector<std::string> all = lines(text);
    // There are 17 lines: an escape line, five art lines (1 to 5), a second escape line, eight box
    // lines (7 to 14), a reset line and the empty line left by the final "\n\n".
    ASSERT_EQ(all.size(), 17u);
    EXPECT_EQ(all[0], "\x1b[32m");
    EXPECT_EQ(all[6], "\x1b[95m");
    for (std::size_t i = 7; i <= 14; ++i) {
      // size() counts bytes, so each box line must be 60 bytes, with a three-character border at
      // both ends.
      EXPECT_EQ(all[i].size(), 60u) << "line " << i;
      EXPECT_EQ(all[i].substr(0, 3), "+++");
      EXPECT_EQ(all[i].substr(57), "+++");
    }
    EXPECT_EQ(all[15], "\x1b[0m");
    EXPECT_EQ(all[16], "");
    EXPECT_TRUE(text.ends_with("\x1b[0m\n\n"));
  }
}

TEST(Banner, ShowsNameAndVersion) {
  const std::vector<std::string> studio = lines(App("x", "y"));
  EXPECT_EQ(studio[10], "+++   App Name      : Velmora Studio                     +++");
  // "+++   Version       : v1.5.4" is 28 characters, and 29 spaces plus the closing "+++" bring
  // the line to 60.
  EXPECT_EQ(studio[11], "+++   Version       : v1.5.4" + std::string(29, ' ') + "+++");
  EXPECT_EQ(lines(Logo_TestHarness())[10],
            "+++   App Name      : Velmora OS Test Harness            +++");
}

TEST(Banner, ArtIsMadeOfFullBlocksAndSpaces) {
  const std::vector<std::string> all = lines(App("", ""));
  for (std::size_t i = 1; i <= 5; ++i) {
    std::string rest = all[i];
    std::size_t pos = 0;
    // U+2588 takes three bytes in UTF-8, hence erase(pos, 3).
    while ((pos = rest.find("\u2588")) != std::string::npos) {
      rest.erase(pos, 3);
    }
    // Once the blocks are removed only spaces may remain. An empty line also yields npos.
    EXPECT_EQ(rest.find_first_not_of(' '), std::string::npos) << "line " << i;
  }
}

TEST(EngineStatus, MemberNames) {
  const std::vector<std::pair<Engine_t, std::string>> cases = {
      {Engine_t::Success, "Success"},
      {Engine_t::Error_List, "Error_List"},
      {Engine_t::Error_LiquidateFailed, "Error_LiquidateFailed"},
      {Engine_t::Error_Negative, "Error_Negative"},
      {Engine_t::Error_TickNotFound, "Error_TickNotFound"},
      {Engine_t::Error_TickNotAvailableAtDate, "Error_TickNotAvailableAtDate"},
      {Engine_t::Error_TooPoor, "Error_TooPoor"},
  };
  for (const auto& [status, name] : cases) {
    EXPECT_EQ(toString(status), name);
  }
  // The numeric value is pinned as well as the name, so the enumerators must keep their order from
  // Success as zero.
  EXPECT_EQ(static_cast<int>(Engine_t::Error_TooPoor), 6);
  // A value-initialised status equals Success, which makes Success the zero enumerator.
  EXPECT_EQ(Engine_t{}, Engine_t::Success);
}

TEST(QuorlParameters, NewRecordHoldsInitialValues) {
  const QUORLParams params;
  EXPECT_EQ(params.universe_mode, "fixed");
  EXPECT_EQ(params.top_n_assets, 4);
  EXPECT_TRUE(params.assets.empty() && params.a.empty() && params.b.empty() && params.c.empty() &&
              params.d.empty());
  // r_f and beta start as NaN, so isnan is used because NaN never compares equal.
  EXPECT_TRUE(std::isnan(params.r_f));
  EXPECT_TRUE(std::isnan(params.beta));
}

// One day is 86400 seconds, and days before 1970-01-01 give negative counts.
TEST(Dates, UnixTimeStringCountsUtcSeconds) {
  EXPECT_EQ(DateToUnixTimeString(makeDate(1970, 1, 1)), "0");
  EXPECT_EQ(DateToUnixTimeString(makeDate(1970, 1, 2)), "86400");
  EXPECT_EQ(DateToUnixTimeString(makeDate(1969, 12, 31)), "-86400");
  EXPECT_EQ(toUnixSeconds(makeDate(2018, 1, 1)), 1514764800);
  EXPECT_EQ(fromUnixSeconds(1514764800), makeDate(2018, 1, 1));
}

// Member initialisers save TZ when each test's fixture is built, before the test body runs.
// TearDown restores the value, or unsets TZ if it had none, and tzset makes the C library reread
// it.
class LocalTimeZone : public ::testing::Test {
 protected:
  void setZone(const char* zone) {
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  void TearDown() override {
    if (m_previous) {
      ::setenv("TZ", m_saved.c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  // The pointer may refer to environment storage that setenv replaces, so its text is copied into
  // m_saved at once. Only whether the pointer is null is used afterwards.
  const char* m_previous = std::getenv("TZ");
  std::string m_saved = m_previous ? m_previous : "";
};

TEST_F(LocalTimeZone, TimestampToDateUsesTheLocalZone) {
  setZone("UTC0");
  EXPECT_EQ(UnixTimestampToDateString(0), "1970-01-01");
  // Timestamp 0 is midnight UTC, and five hours west it is still the previous day.
  setZone("EST5");  // west of UTC
  EXPECT_EQ(UnixTimestampToDateString(0), "1969-12-31");
  setZone("JST-9");  // east of UTC
  EXPECT_EQ(UnixTimestampToDateString(0), "1970-01-01");
  // 1514764800 - 3600 is 23:00 UTC on 2017-12-31, and nine hours east that is 08:00 on 2018-01-01.
  EXPECT_EQ(UnixTimestampToDateString(1514764800 - 3600), "2018-01-01");
}

TEST_F(LocalTimeZone, TimestampsPastTheCalendarRaiseTheDateError) {
  setZone("UTC0");
  for (const std::int64_t timestamp :
       {std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min(),
        std::int64_t{6918696000000000000}, std::int64_t{67768036191676800}}) {
    // Each out-of-range timestamp must raise DateError rather than produce a wrapped or partial
    // date.
    EXPECT_THROW(UnixTimestampToDateString(timestamp), DateError) << timestamp;
  }
  // A timestamp that lands on 9999-12-31 in UTC still converts, so the bound lies beyond it.
  EXPECT_EQ(UnixTimestampToDateString(253402214400), "9999-12-31");
}

TEST(Dates, TextForms) {
  const Date date = makeDate(2018, 1, 31);
  EXPECT_EQ(toIsoString(date), "2018-01-31");
  EXPECT_EQ(toBackslashString(date), "2018\\01\\31");
  EXPECT_EQ(toBasicIsoString(date), "20180131");
  // 2024 is a leap year. 2023 is not, so its 29 February is refused below.
  EXPECT_EQ(parseIsoDate("2024-02-29"), makeDate(2024, 2, 29));
  EXPECT_EQ(addDays(makeDate(2018, 12, 31), 1), makeDate(2019, 1, 1));
  EXPECT_THROW(parseIsoDate("2023-02-29"), DateError);
  // A single-digit month is refused even though the date exists, so the parser demands fixed
  // widths.
  EXPECT_THROW(parseIsoDate("2023-2-28"), DateError);
  EXPECT_THROW(makeDate(2019, 4, 31), DateError);
}

// Output matches six significant digits in %g style: 185.6432 becomes 185.643 and 1234567 becomes
// 1.23457e+06.
TEST(Text, NumbersPrintWithSixSignificantDigits) {
  EXPECT_EQ(formatNumber(4000), "4000");
  EXPECT_EQ(formatNumber(185.6432), "185.643");
  EXPECT_EQ(formatNumber(1234567), "1.23457e+06");
  EXPECT_EQ(formatNumber(std::numeric_limits<double>::quiet_NaN()), "nan");
  // formatMilliseconds divides by 1000 before formatting, so 1234567 gives 1234.567, cut to six
  // digits as 1234.57.
  EXPECT_EQ(formatMilliseconds(12345), "12.345");
  EXPECT_EQ(formatMilliseconds(1234567), "1234.57");
}

TEST(Text, StrictConversions) {
  EXPECT_DOUBLE_EQ(parseDouble("2.5"), 2.5);
  EXPECT_DOUBLE_EQ(parseDouble("-1e3"), -1000.0);
  EXPECT_EQ(parseInt32("21"), 21);
  EXPECT_EQ(parseInt64("-9000000000"), -9000000000LL);
  // Whitespace on either side or trailing characters make the whole text fail, not just the tail.
  for (const char* bad : {"", " 1", "1 ", "1x", "abc"}) {
    EXPECT_THROW(parseDouble(bad), ConversionError) << bad;
  }
  // Decimal and exponent forms are refused even when they are integral, and 2147483648 is one past
  // the int32 maximum.
  for (const char* bad : {"21.0", "2.1e1", "", "2147483648", "x"}) {
    EXPECT_THROW(parseInt32(bad), ConversionError) << bad;
  }
  EXPECT_EQ(split("A,,B", ','), (std::vector<std::string>{"A", "", "B"}));
  // An empty input still yields one empty field, and "A,,B" keeps its empty middle field.
  EXPECT_EQ(split("", ','), (std::vector<std::string>{""}));
  EXPECT_EQ(trim("  x y \t"), "x y");
}

// Words for NaN and infinity in any case or sign are refused, and so is "1e400", which overflows
// to infinity.
TEST(Text, FiniteConversionRefusesTheWordsForNaNAndInfinity) {
  for (const char* word : {"nan", "NaN", "-nan", "inf", "-inf", "+inf", "infinity", "INF"}) {
    EXPECT_THROW(parseFiniteDouble(word), ConversionError) << word;
  }
  EXPECT_EQ(parseFiniteDouble("-2"), -2.0);
  EXPECT_EQ(parseFiniteDouble("1e300"), 1e300);
  EXPECT_THROW(parseFiniteDouble("1e400"), ConversionError);
}

// Expectations are not fixed per text. readsAsDouble must agree with whether parseDouble throws,
// for signs, exponents, hex, words, stray characters, overflow and 400-digit inputs.
TEST(Text, ReadsAsDoubleJustWhereParseDoubleReads) {
  const std::vector<std::string> texts = {"0",
                                          "-0",
                                          "7",
                                          "-12.5",
                                          "12.50",
                                          "0.05",
                                          "1.",
                                          ".5",
                                          "-.5",
                                          "-",
                                          ".",
                                          "",
                                          "+1",
                                          "+-1",
                                          "1e2",
                                          "1E-7",
                                          "nan",
                                          "-inf",
                                          "0x10",
                                          " 1",
                                          "1 ",
                                          "1,5",
                                          "1..5",
                                          "1.5.",
                                          "--1",
                                          "-1-",
                                          "1234567890123456789",
                                          "12345678901234567890",
                                          "0.0000000000000000001",
                                          std::string(400, '9'),
                                          "0." + std::string(400, '0') + "1",
                                          "1e400",
                                          "1e-400"};
  for (const std::string& text : texts) {
    bool parses = true;
    try {
      parseDouble(text);
    } catch (const ConversionError&) {
      parses = false;
    }
    EXPECT_EQ(readsAsDouble(text), parses) << text;
  }
}

TEST(Text, ControlCharactersAreEscapedForTheTerminal) {
  // Tab, backslash and quotes pass through unchanged. C0 controls, DEL, a UTF-8 encoded C1 control
  // and invalid bytes are each written as \xNN per byte, while valid non-ASCII characters,
  // including the no-break space, stay as they are.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain text, a \\ and a \"quote\"", "plain text, a \\ and a \"quote\""},
      {"tab\tstays", "tab\tstays"},
      {"\x1b[2J", R"(\x1b[2J)"},
      {std::string("nul\0end", 7), R"(nul\x00end)"},
      {"line\r\n", R"(line\x0d\x0a)"},
      {"del\x7f", R"(del\x7f)"},
      {"csi \xc2\x9b", R"(csi \xc2\x9b)"},
      {"é ✔ \xc2\xa0", "é ✔ \xc2\xa0"},
      {"bad \xff\xc3", R"(bad \xff\xc3)"},
  };
  for (const auto& [text, printed] : cases) {
    EXPECT_EQ(escapedControlCharacters(text), printed) << text;
  }
}

TEST(Text, ExcerptCutsLongTextAtACharacterBoundary) {
  EXPECT_EQ(excerpt("short"), "short");
  // A text of exactly EXCERPT_LENGTH bytes is returned unchanged. One byte more cuts it to
  // EXCERPT_LENGTH and appends "...".
  EXPECT_EQ(excerpt(std::string(EXCERPT_LENGTH, 'x')), std::string(EXCERPT_LENGTH, 'x'));
  EXPECT_EQ(excerpt(std::string(EXCERPT_LENGTH + 1, 'x')),
            std::string(EXCERPT_LENGTH, 'x') + "...");
  // A two-byte character straddling the cut is dropped whole.
  const std::string straddling = std::string(EXCERPT_LENGTH - 1, 'x') + "\xC3\xA9" + "tail";
  // The two-byte é occupies bytes EXCERPT_LENGTH - 1 and EXCERPT_LENGTH, so keeping its first byte
  // would split it, and the cut falls before it.
  EXPECT_EQ(excerpt(straddling), std::string(EXCERPT_LENGTH - 1, 'x') + "...");
  try {
    parseDouble(std::string(100000, '7') + "x");
    FAIL();
  } catch (const ConversionError& error) {
    // The error quotes only an excerpt of the 100000-character input, leaving 40 bytes for the
    // message's own words.
    EXPECT_LT(std::string(error.what()).size(), EXCERPT_LENGTH + 40);
  }
}

TEST(JsonWriter, WritesTheSystemsCompactForm) {
  Json object;
  object["result"] = "Fail";
  object["message"] = "say \"hi\"/\\";
  // Keys come out in sorted order ("message" before "result", though inserted second), '/' is
  // escaped as "\/", and there is no whitespace.
  EXPECT_EQ(toJsonText(object), R"({"message":"say \"hi\"\/\\","result":"Fail"})");

  const std::vector<std::pair<Json, std::string>> cases = {
      {Json(1.0), "1.0"},
      {Json(0.1), "0.100000000000000006"},
      {Json(1e20), "1e+20"},
      {Json(-2.5), "-2.5"},
      {Json(7), "7"},
      {Json(-7), "-7"},
      {Json(std::numeric_limits<double>::quiet_NaN()), "\"NaN\""},
      {Json(std::numeric_limits<double>::infinity()), "\"Infinite\""},
      {Json(-std::numeric_limits<double>::infinity()), "\"-Infinite\""},
      {Json(true), "true"},
      {Json(nullptr), "null"},
      {Json::array({1, "a", Json::object()}), "[1,\"a\",{}]"},
      {Json(std::string("\x01\x7f\t\n\r\b\f\xc3\xa9")),
       "\"\\u0001\\u007F\\t\\n\\r\\b\\f\xc3\xa9\""},
  };
  for (const auto& [value, text] : cases) {
    EXPECT_EQ(toJsonText(value), text);
  }
}

TEST(JsonAccess, MissingKeysAndWrongTypesFail) {
  const Json document = parseJson(R"({"a":"x","n":5,"list":[1]})");
  EXPECT_EQ(jsonText(jsonMember(document, "a")), "x");
  EXPECT_EQ(jsonArray(jsonMember(document, "list")).size(), 1u);
  try {
    jsonMember(document, "missing");
    FAIL();
  } catch (const JsonAccessError& error) {
    // The message names the key that was missing.
    EXPECT_STREQ(error.what(), "Key not found: missing");
  }
  // Asking for text from a number, a member from a number, or an array from a string all throw
  // JsonAccessError.
  EXPECT_THROW(jsonText(jsonMember(document, "n")), JsonAccessError);
  EXPECT_THROW(jsonMember(jsonMember(document, "n"), "x"), JsonAccessError);
  EXPECT_THROW(jsonArray(jsonMember(document, "a")), JsonAccessError);
  EXPECT_TRUE(hasMember(document, "n"));
  // hasMember on an array returns false rather than throwing.
  EXPECT_FALSE(hasMember(jsonMember(document, "list"), "n"));
}

class WriteWithDirs : public testing::TempDirTest {};

// The second write replaces the content in place of appending to it.
TEST_F(WriteWithDirs, CreatesMissingFoldersThenReplacesTheFile) {
  writeWithDirs("a/b/c.txt", "first");
  EXPECT_TRUE(std::filesystem::is_directory("a/b"));
  EXPECT_EQ(readWholeFile("a/b/c.txt"), "first");
  writeWithDirs("a/b/c.txt", "second");
  EXPECT_EQ(readWholeFile("a/b/c.txt"), "second");
  // No temporary file is left behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator("a/b"),
                          std::filesystem::directory_iterator()),
            1);
}

TEST_F(WriteWithDirs, OnlyRegularFilesUpToTheCapAreRead) {
  writeWithDirs("small.txt", "12345");
  EXPECT_EQ(readRegularFile("small.txt", 5), "12345");
  // A symlink to a regular file is followed and read.
  std::filesystem::create_symlink("small.txt", "link.txt");
  EXPECT_EQ(readRegularFile("link.txt", 5), "12345");
  // Links to a device, FIFOs and directories are refused by kind, before any read.
  std::filesystem::create_symlink("/dev/zero", "zero.txt");
  ASSERT_EQ(::mkfifo("pipe.txt", 0600), 0);
  std::filesystem::create_directory("folder");
  // Each message names the path. With a cap of 4, the 5-byte file is refused for its size.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"small.txt", "File 'small.txt' is larger than 4 bytes"},
      {"zero.txt", "'zero.txt' is not a regular file"},
      {"pipe.txt", "'pipe.txt' is not a regular file"},
      {"folder", "'folder' is not a regular file"},
  };
  for (const auto& [path, message] : refused) {
    try {
      readRegularFile(path, 4);
      ADD_FAILURE() << path;
    } catch (const FileError& error) {
      EXPECT_EQ(error.what(), message);
    }
  }
  EXPECT_THROW(readRegularFile("missing.txt", 4), FileError);

  removeFileIfPresent("small.txt");
  EXPECT_FALSE(fileExists("small.txt"));
  // A second removal of the absent file must not throw.
  removeFileIfPresent("small.txt");
}

TEST_F(WriteWithDirs, BareFileNameWritesIntoTheWorkingDirectory) {
  writeWithDirs("plain.txt", "x");
  EXPECT_EQ(readWholeFile("plain.txt"), "x");
}

TEST_F(WriteWithDirs, DirectoryPartNamingAFileFails) {
  writeWithDirs("file", "x");
  // A directory part that is an existing file makes the write fail, and the file keeps its
  // content.
  EXPECT_THROW(writeWithDirs("file/inner.txt", "y"), FileError);
  EXPECT_EQ(readWholeFile("file"), "x");
}

TEST_F(WriteWithDirs, ReadingAMissingFileFails) {
  EXPECT_THROW(readWholeFile("absent"), FileError);
  EXPECT_FALSE(fileExists("absent"));
}

}  // namespace
}  // namespace velmora

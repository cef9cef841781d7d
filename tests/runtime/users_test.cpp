/*
 * Tests the account store Users and its helpers: the JSON layout of the account file, adding and
 * removing records, argon2id and older digest password hashes, trimming of passwords, user-name
 * checks, and the errors raised while loading. Each test runs in a fresh temporary directory.
 * Users reads the whole file when constructed and writes it again after a successful Create and
 * after Remove. The tests therefore read the file text after each call to check the exact bytes.
 * Most tests open the store at the minimum hash cost to keep hashing fast, and one checks the
 * default cost.
 */
#include "runtime/users.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/json.h"
#include "tests/support/temp_dir.h"

namespace velmora {
namespace {

// SHA-256 of "password" as decimal bytes.
constexpr const char* LEGACY_DIGEST_OF_PASSWORD =
    "[94, 136, 72, 152, 218, 40, 4, 113, 81, 208, 229, 111, 141, 198, 41, 39, 115, 96, 61, 13, "
    "106, 171, 189, 214, 42, 17, 239, 114, 29, 21, 66, 216]";

// Builds one record the way the store writes it: four-space indent, keys ordered email,
// passwordHash, userName. Values are pasted in raw, so callers pass only text that needs no
// escaping.
std::string record(const std::string& email, const std::string& hash, const std::string& name) {
  return "{\n    \"email\": \"" + email + "\",\n    \"passwordHash\": \"" + hash +
         "\",\n    \"userName\": \"" + name + "\"\n}";
}

// The stored hash of the record at `index`, as written (JSON-escaped) in the file.
std::string writtenHash(const std::string& fileText, std::size_t index) {
  const std::string marker = "\"passwordHash\": \"";
  std::size_t at = 0;
  // For index 1 the loop skips past the first marker, then the second, leaving `at` at the start
  // of the second hash. The value runs to the next quote character.
  for (std::size_t i = 0; i <= index; ++i) {
    at = fileText.find(marker, at);
    EXPECT_NE(at, std::string::npos);
    at += marker.size();
  }
  return fileText.substr(at, fileText.find('"', at) - at);
}

class UsersTest : public testing::TempDirTest {
 protected:
  // Every store in this fixture uses the minimum cost, so each Create hashes cheaply.
  Users open() { return Users(Users::defaultUserFile(), minimumPasswordHashCost()); }
  std::string fileText() { return readWholeFile(Users::defaultUserFile()); }
  void writeFile(const std::string& text) { writeWithDirs(Users::defaultUserFile(), text); }
};

// Opening over a missing file gives an empty store, and read-only calls create nothing. The
// default path is relative to the working directory.
TEST_F(UsersTest, NoFileMeansNoUsersAndNoFileIsCreated) {
  Users users = open();
  EXPECT_EQ(users.Length(), 0u);
  EXPECT_FALSE(users.Exists("alice"));
  EXPECT_FALSE(users.Verify("alice", "x"));
  EXPECT_FALSE(std::filesystem::exists(".cache"));
  EXPECT_EQ(Users::defaultUserFile(), ".cache/system/users_dev.json");
}

// The temporaries that saves cut short leave beside the account file go when the store is
// opened; files of other names, folders and links stay.
TEST_F(UsersTest, LeftoverTemporariesOfTheAccountFileAreRemoved) {
  // The store here lives at system/users_dev.json, so only temporaries named after that file are
  // candidates.
  std::filesystem::create_directories("system");
  writeWholeFile("system/users_dev.json",
                 "[\n" + record("", LEGACY_DIGEST_OF_PASSWORD, "ada") + "\n]");
  // Removed names are a dot, the account file name, a dot, then exactly eight lowercase letters or
  // digits.
  const std::vector<std::string> leftovers = {
      ".users_dev.json.abcd1234", ".users_dev.json.00000000", ".users_dev.json.zz9yx8w7"};
  // Kept names differ in one way each: uppercase, seven or nine characters, no leading dot,
  // another base name, or a hyphen.
  const std::vector<std::string> others = {".users_dev.json.ABCD1234",  ".users_dev.json.abc1234",
                                           ".users_dev.json.abcd12345", "users_dev.json.abcd1234",
                                           ".other.json.abcd1234",      ".users_dev.json.abcd-234"};
  for (const std::string& name : leftovers) {
    writeWholeFile("system/" + name, "[");
  }
  for (const std::string& name : others) {
    writeWholeFile("system/" + name, "kept");
  }
  // A directory and a symlink that match the pattern must survive, and the link's target must stay
  // untouched.
  std::filesystem::create_directory("system/.users_dev.json.folder01");
  writeWholeFile("target", "kept");
  std::filesystem::create_symlink("../target", "system/.users_dev.json.link0001");

  // The one-argument constructor is used here, and loading the record shows the account file
  // itself is read normally.
  const Users users("system/users_dev.json");
  EXPECT_EQ(users.Length(), 1u);
  for (const std::string& name : leftovers) {
    EXPECT_FALSE(std::filesystem::exists("system/" + name)) << name;
  }
  for (const std::string& name : others) {
    EXPECT_EQ(readWholeFile("system/" + name), "kept") << name;
  }
  EXPECT_TRUE(std::filesystem::is_directory("system/.users_dev.json.folder01"));
  EXPECT_TRUE(std::filesystem::is_symlink("system/.users_dev.json.link0001"));
  EXPECT_EQ(readWholeFile("target"), "kept");
  EXPECT_EQ(readWholeFile("system/users_dev.json").substr(0, 1), "[");
}

// The file is "[\n", the records joined by ",\n", then "\n]". After the second create, the first
// hash is written back unchanged rather than recomputed.
TEST_F(UsersTest, FileLayoutAfterOneAndTwoCreates) {
  Users users = open();
  ASSERT_TRUE(users.Create("alice", "a@x.org", "pw1"));
  const std::string one = fileText();
  const std::string hash1 = writtenHash(one, 0);
  EXPECT_TRUE(hash1.starts_with("$argon2id$"));
  EXPECT_EQ(one, "[\n" + record("a@x.org", hash1, "alice") + "\n]");

  ASSERT_TRUE(users.Create("bob", "", "pw2"));
  const std::string two = fileText();
  EXPECT_EQ(writtenHash(two, 0), hash1);
  EXPECT_EQ(two, "[\n" + record("a@x.org", hash1, "alice") + ",\n" +
                     record("", writtenHash(two, 1), "bob") + "\n]");
  EXPECT_EQ(users.Length(), 2u);
  EXPECT_EQ(users.GetUserNameAt(0), "alice");
  EXPECT_EQ(users.GetUserNameAt(1), "bob");
}

// Removing an unknown name returns false. An empty store is written as "[\n]", not "[]".
TEST_F(UsersTest, RemovingTheOnlyRecordLeavesAnEmptyArray) {
  Users users = open();
  ASSERT_TRUE(users.Create("alice", "", "pw"));
  EXPECT_FALSE(users.Remove("bob"));
  EXPECT_TRUE(users.Remove("alice"));
  EXPECT_EQ(fileText(), "[\n]");
  EXPECT_EQ(users.Length(), 0u);
}

// Remove keeps the relative order of the remaining records.
TEST_F(UsersTest, RemoveKeepsTheOrderOfTheOthers) {
  Users users = open();
  for (const char* name : {"ann", "ben", "cid"}) {
    ASSERT_TRUE(users.Create(name, "", "pw"));
  }
  ASSERT_TRUE(users.Remove("ben"));
  const std::vector<User> stored = parseUsersFile(fileText());
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0].userName, "ann");
  EXPECT_EQ(stored[1].userName, "cid");
}

TEST_F(UsersTest, EscapesAreWrittenAndReadBack) {
  const std::string email = "a/b\"c\\d\be\ff\ng\rh\ti\x01j\x7Fk\xC3\xA9";
  {
    Users users = open();
    ASSERT_TRUE(users.Create("alice", email, "pw"));
  }
  const std::string text = fileText();
  EXPECT_NE(text.find("\"email\": \"a\\/b\\\"c\\\\d\\be\\ff\\ng\\rh\\ti\\u0001j\\u007Fk\xC3\xA9\""),
            std::string::npos)
      << text;
  const std::vector<User> stored = parseUsersFile(text);
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].email, email);
  // A reopened store verifies, and its next save writes the loaded email back unchanged.
  Users reopened = open();
  EXPECT_TRUE(reopened.Verify("alice", "pw"));
  ASSERT_TRUE(reopened.Create("bob", "", "pw"));
  EXPECT_EQ(parseUsersFile(fileText())[0].email, email);
}

// Two users with the same password get different stored hashes, so each hash carries its own salt.
// Creating an existing name returns false and leaves the first password in force.
TEST_F(UsersTest, CreatedHashesAreSaltedAndVerifyAcrossRestarts) {
  {
    Users users = open();
    ASSERT_TRUE(users.Create("alice", "", "same"));
    ASSERT_TRUE(users.Create("bob", "", "same"));
    EXPECT_FALSE(users.Create("alice", "", "other"));
  }
  const std::vector<User> stored = parseUsersFile(fileText());
  EXPECT_NE(stored[0].passwordHash, stored[1].passwordHash);
  Users users = open();
  EXPECT_TRUE(users.Verify("alice", "same"));
  EXPECT_TRUE(users.Verify("bob", "same"));
  EXPECT_FALSE(users.Verify("alice", "other"));
  EXPECT_FALSE(users.Verify("alice", "Same"));
  EXPECT_FALSE(users.Verify("carol", "same"));
}

// Blanks at both ends are dropped on Create and on Verify, including the multibyte ones the
// passing attempts contain. Inner spaces and a zero width space still make the password differ.
TEST_F(UsersTest, SurroundingWhiteSpaceOfThePasswordIsIgnored) {
  Users users = open();
  ASSERT_TRUE(users.Create("alice", "", " \tsecret\n"));
  for (const char* attempt : {"secret", "  secret  ", "\xC2\xA0secret\xE3\x80\x80",
                              "\xE2\x80\x83secret\xE2\x80\xA8", "\r\nsecret\v\f"}) {
    EXPECT_TRUE(users.Verify("alice", attempt)) << attempt;
  }
  EXPECT_FALSE(users.Verify("alice", "sec ret"));
  EXPECT_FALSE(users.Verify("alice", "secret\xE2\x80\x8B"));  // zero width space is not blank
}

// A record holding the legacy digest text still verifies and is trimmed the same way, so an empty
// attempt fails. legacyPasswordDigest trims before digesting, which is why " password " matches.
TEST_F(UsersTest, LegacyDigestFileStillVerifies) {
  writeFile("[{\"userName\": \"old\", \"email\": \"\", \"passwordHash\": \"" +
            std::string(LEGACY_DIGEST_OF_PASSWORD) + "\"}]");
  Users users = open();
  EXPECT_TRUE(users.Verify("old", "password"));
  EXPECT_TRUE(users.Verify("old", "\tpassword \xC2\xA0"));
  EXPECT_FALSE(users.Verify("old", "Password"));
  EXPECT_FALSE(users.Verify("old", ""));
  EXPECT_EQ(legacyPasswordDigest(" password "), LEGACY_DIGEST_OF_PASSWORD);
}

// An empty hash, plain text, an argon2id prefix with garbage after it and a truncated digest list
// never verify, not even for an empty password.
TEST_F(UsersTest, UnknownHashFormsNeverVerify) {
  writeFile(
      "[{\"userName\": \"a\", \"email\": \"\", \"passwordHash\": \"\"},"
      " {\"userName\": \"b\", \"email\": \"\", \"passwordHash\": \"password\"},"
      " {\"userName\": \"c\", \"email\": \"\", \"passwordHash\": \"$argon2id$garbage\"},"
      " {\"userName\": \"d\", \"email\": \"\", \"passwordHash\": \"[94, 136]\"}]");
  Users users = open();
  for (const char* name : {"a", "b", "c", "d"}) {
    EXPECT_FALSE(users.Verify(name, "password")) << name;
    EXPECT_FALSE(users.Verify(name, "")) << name;
  }
}

// User names are compared byte for byte, so "Alice" and "alice" are separate accounts with
// separate passwords.
TEST_F(UsersTest, NamesAreCaseSensitive) {
  Users users = open();
  ASSERT_TRUE(users.Create("Alice", "", "upper"));
  ASSERT_TRUE(users.Create("alice", "", "lower"));
  EXPECT_FALSE(users.Exists("ALICE"));
  EXPECT_TRUE(users.Verify("Alice", "upper"));
  EXPECT_FALSE(users.Verify("Alice", "lower"));
  EXPECT_TRUE(users.Verify("alice", "lower"));
  EXPECT_EQ(users.Length(), 2u);
}

// With two records of one name, Verify checks the first: only its digest matches "password".
// Remove deletes only that first record.
TEST_F(UsersTest, DuplicateNamesActOnTheFirstRecord) {
  writeFile("[{\"userName\": \"a\", \"email\": \"first\", \"passwordHash\": \"" +
            std::string(LEGACY_DIGEST_OF_PASSWORD) +
            "\"}, {\"userName\": \"a\", \"email\": \"second\", \"passwordHash\": \"x\"}]");
  Users users = open();
  EXPECT_TRUE(users.Verify("a", "password"));
  ASSERT_TRUE(users.Remove("a"));
  const std::vector<User> stored = parseUsersFile(fileText());
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].email, "second");
}

// Unknown members load without error but are not kept; the next save writes only the three known
// keys.
TEST_F(UsersTest, ExtraMembersLoadAndDisappearAtTheNextSave) {
  writeFile("[{\"role\": 1, \"userName\": \"a\", \"email\": \"\", \"passwordHash\": \"x\"}]");
  Users users = open();
  ASSERT_TRUE(users.Create("b", "", "pw"));
  EXPECT_EQ(fileText().find("role"), std::string::npos);
  EXPECT_TRUE(fileText().starts_with("[\n" + record("", "x", "a") + ",\n"));
}

// Index Length() is one past the last record and raises runtime_error with this exact message.
TEST_F(UsersTest, IndexPastTheEndIsAnError) {
  Users users = open();
  ASSERT_TRUE(users.Create("alice", "", "pw"));
  try {
    users.GetUserNameAt(users.Length());
    FAIL() << "no error";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "Index out of bounds.");
  }
}

// .cache is a plain file, so the folder for the account file cannot be made. Create returns false,
// drops the record from memory and leaves that file alone.
TEST_F(UsersTest, FailedSaveOnCreateLeavesNoTrace) {
  writeWholeFile(".cache", "not a folder");
  Users users = open();
  EXPECT_FALSE(users.Create("alice", "", "pw"));
  EXPECT_EQ(users.Length(), 0u);
  EXPECT_FALSE(users.Exists("alice"));
  EXPECT_EQ(readWholeFile(".cache"), "not a folder");
}

// Unlike Create, Remove throws FileError when saving fails, and the record is already gone from
// memory by then.
TEST_F(UsersTest, FailedSaveOnRemoveThrowsAfterRemoving) {
  std::filesystem::create_directory("store");
  Users users("store/users.json", minimumPasswordHashCost());
  ASSERT_TRUE(users.Create("alice", "", "pw"));
  std::filesystem::remove_all("store");
  writeWholeFile("store", "not a folder");
  EXPECT_THROW(users.Remove("alice"), FileError);
  EXPECT_FALSE(users.Exists("alice"));
}

// Refused names: empty, ".", a slash or backslash, "..", any name containing "..", and an embedded
// NUL. The NUL string is built with an explicit length of 3, because a literal alone would end at
// the NUL.
TEST_F(UsersTest, UnusableFolderNamesAreRefused) {
  Users users = open();
  for (const std::string& name :
       std::vector<std::string>{"", ".", "a/b", "a\\b", "..", "x..y", std::string("a\0b", 3)}) {
    EXPECT_FALSE(users.Create(name, "", "pw"));
    EXPECT_FALSE(isSafeFolderName(name));
  }
  EXPECT_EQ(users.Length(), 0u);
  // A single dot inside a name, non-ASCII bytes, a dash and an underscore are all accepted.
  for (const char* name : {"alice", "a.b", "\xC3\xA9mile", "-x_"}) {
    EXPECT_TRUE(isSafeFolderName(name)) << name;
  }
}

// 19 MiB is 19 * 1024 * 1024 bytes. The encoded hash states memory in KiB, so m=19456 (19 * 1024),
// with t=2 passes and p=1.
TEST_F(UsersTest, DefaultCostIsTwoPassesOver19MiB) {
  const PasswordHashCost cost = defaultPasswordHashCost();
  EXPECT_EQ(cost.opsLimit, 2u);
  EXPECT_EQ(cost.memLimit, 19u * 1024u * 1024u);
  Users users(Users::defaultUserFile());
  ASSERT_TRUE(users.Create("alice", "", "pw"));
  const std::string hash = parseUsersFile(fileText())[0].passwordHash;
  EXPECT_TRUE(hash.starts_with("$argon2id$v=19$m=19456,t=2,p=1$")) << hash;
  EXPECT_TRUE(users.Verify("alice", "pw"));
}

// A 64 MiB hash, a minimum-cost hash and a legacy digest all verify in a store opened at minimum
// cost. So Verify uses the parameters stored in each hash, not the store's cost.
TEST_F(UsersTest, HashesOfEveryStoredFormVerify) {
  const std::vector<User> stored{
      {"old", "", hashPassword("pw", PasswordHashCost{2, 64u * 1024u * 1024u})},
      {"cheap", "", hashPassword("pw", minimumPasswordHashCost())},
      {"legacy", "", legacyPasswordDigest("pw")}};
  writeFile(formatUsersFile(stored));
  Users users = open();
  for (const User& user : stored) {
    EXPECT_TRUE(users.Verify(user.userName, "pw")) << user.userName;
    EXPECT_FALSE(users.Verify(user.userName, "wrong")) << user.userName;
  }
  EXPECT_FALSE(users.Verify("nobody", "pw"));
}

// The file starts at 0644 and is 0600 after a save.
TEST_F(UsersTest, AccountFileIsReadableByItsOwnerOnly) {
  writeFile("[]");
  std::filesystem::permissions(Users::defaultUserFile(), std::filesystem::perms(0644));
  Users users = open();
  ASSERT_TRUE(users.Create("alice", "", "pw"));
  EXPECT_EQ(std::filesystem::status(Users::defaultUserFile()).permissions(),
            std::filesystem::perms(0600));
}

// One malformed account file per case, with the error text to expect.
struct LoadErrorCase {
  const char* label;
  std::string text;
  std::string message;  // empty: any message
};

// Makes gtest print only the label when naming a failing case.
void PrintTo(const LoadErrorCase& c, std::ostream* out) {
  *out << c.label;
}

class UsersLoadErrorTest : public testing::TempDirTest,
                           public ::testing::WithParamInterface<LoadErrorCase> {};

// writeWithDirs is needed because .cache/system does not exist yet. Any std::exception passes, and
// the message is compared only when the case gives one.
TEST_P(UsersLoadErrorTest, RaisesTheError) {
  writeWithDirs(Users::defaultUserFile(), GetParam().text);
  try {
    Users users(Users::defaultUserFile(), minimumPasswordHashCost());
    FAIL() << "loaded";
  } catch (const std::exception& error) {
    if (!GetParam().message.empty()) {
      EXPECT_EQ(error.what(), GetParam().message);
    }
  }
}

// Three valid members, so the UTF-8 cases below fail only on the extra "x" member.
const std::string GOOD = R"("userName": "a", "email": "e", "passwordHash": "h")";

// UTF-32LE begins with the same two bytes as UTF-16LE, so telling them apart depends on the two
// zero bytes that follow. The invalid UTF-8 cases are a bad continuation byte, an overlong form
// and an encoded surrogate. User names are checked at load, and NestedTooDeep uses MAX_JSON_DEPTH
// + 1 opening brackets.
INSTANTIATE_TEST_SUITE_P(
    Files, UsersLoadErrorTest,
    ::testing::Values(
        LoadErrorCase{"MissingUserName", R"([{"email": "e", "passwordHash": "h"}])",
                      "Key not found: userName"},
        LoadErrorCase{"MissingEmail", R"([{"userName": "a", "passwordHash": "h"}])",
                      "Key not found: email"},
        LoadErrorCase{"MissingHash", R"([{"userName": "a", "email": "e"}])",
                      "Key not found: passwordHash"},
        LoadErrorCase{"Utf16Le", std::string("\xFF\xFE[\0]\0", 6),
                      "The account file is UTF-16 encoded; UTF-8 is required."},
        LoadErrorCase{"Utf16Be", std::string("\xFE\xFF\0[\0]", 6),
                      "The account file is UTF-16 encoded; UTF-8 is required."},
        LoadErrorCase{"Utf32Le", std::string("\xFF\xFE\0\0[\0\0\0", 8),
                      "The account file is UTF-32 encoded; UTF-8 is required."},
        LoadErrorCase{"Utf32Be", std::string("\0\0\xFE\xFF\0\0\0[", 8),
                      "The account file is UTF-32 encoded; UTF-8 is required."},
        LoadErrorCase{"InvalidUtf8", "[{" + GOOD + ", \"x\": \"\xC3\x28\"}]",
                      "The account file is not valid UTF-8."},
        LoadErrorCase{"OverlongUtf8", "[{" + GOOD + ", \"x\": \"\xC0\xAF\"}]",
                      "The account file is not valid UTF-8."},
        LoadErrorCase{"SurrogateUtf8", "[{" + GOOD + ", \"x\": \"\xED\xA0\x80\"}]",
                      "The account file is not valid UTF-8."},
        LoadErrorCase{"MalformedJson", "[{" + GOOD + "}", ""},
        LoadErrorCase{"NotAnArray", "{" + GOOD + "}", "Value is not an array but object"},
        LoadErrorCase{"ElementNotObject", "[[1]]",
                      "Value is not an object (looking up key: userName)"},
        LoadErrorCase{"MemberNotText", R"([{"userName": "a", "email": 5, "passwordHash": "h"}])",
                      "Value is not a string but number"},
        LoadErrorCase{"NameLeavesTheFolder",
                      R"([{"userName": "../etc", "email": "", "passwordHash": "h"}])",
                      "The account file holds an unusable user name: \"../etc\""},
        LoadErrorCase{"NameWithBackslash",
                      R"([{"userName": "a\\b", "email": "", "passwordHash": "h"}])",
                      "The account file holds an unusable user name: \"a\\b\""},
        LoadErrorCase{"EmptyName", R"([{"userName": "", "email": "", "passwordHash": "h"}])",
                      "The account file holds an unusable user name: \"\""},
        LoadErrorCase{"DotNameIsTheCacheFolder",
                      R"([{"userName": ".", "email": "", "passwordHash": "h"}])",
                      "The account file holds an unusable user name: \".\""},
        LoadErrorCase{"NestedTooDeep", std::string(MAX_JSON_DEPTH + 1, '['), ""}),
    [](const ::testing::TestParamInfo<LoadErrorCase>& info) { return info.param.label; });

// A leading UTF-8 byte order mark is skipped, whitespace may appear anywhere between tokens, and
// members may come in any order.
TEST_F(UsersTest, Utf8ByteOrderMarkAndAnyWhiteSpaceLoad) {
  writeFile(
      "\xEF\xBB\xBF [ \n\t{ \"passwordHash\" : \"h\" , \"email\":\"\",\"userName\":\"a\"} ] ");
  Users users = open();
  EXPECT_TRUE(users.Exists("a"));
}

}  // namespace
}  // namespace velmora

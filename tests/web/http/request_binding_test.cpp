/*
 * Tests the user-name rule and bindField. The cases show which source a field's value is taken
 * from, the 400 messages that name the field on failure, reserved names, and the UTF-8 check that
 * runs before the name rule.
 */
#include "web/http/request_binding.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "web/http/http_error.h"
#include "web/http/http_exchange.h"

namespace velmora {
namespace {

// One name and the message it should produce, or nullopt when the name is accepted.
struct UserNameCase {
  std::string name;
  std::optional<std::string> problem;
};

const std::string TOO_SHORT = "The user name must be at least 3 characters long.";
const std::string TOO_LONG = "The user name must not be longer than 32 characters.";
const std::string LEADING_DIGIT = "A user name must not begin with a number.";
const std::string BAD_BYTE = "A user name may only contain numbers, letters and one of (-_)";

// The cases show the order of the checks. Length, from 3 to 32 inclusive, comes first, so "1b" is
// too short rather than digit-led. The leading-digit check comes before the byte check, so "1.a"
// reports the digit while "a.1" reports the byte. Names made only of '-' and '_' pass, and any
// non-ASCII byte or control byte fails.
TEST(UserNameRule, ChecksLengthThenEachByte) {
  const std::vector<UserNameCase> cases{
      {"", TOO_SHORT},
      {"ab", TOO_SHORT},
      {"1b", TOO_SHORT},
      {"abc", std::nullopt},
      {std::string(32, 'z'), std::nullopt},
      {std::string(33, 'z'), TOO_LONG},
      {"9lives", LEADING_DIGIT},
      {"a9lives", std::nullopt},
      {"Mixed-Case_Name1", std::nullopt},
      {"-_-", std::nullopt},
      {"al.ice", BAD_BYTE},
      {"al ice", BAD_BYTE},
      {"al@ice", BAD_BYTE},
      {"j\xC3\xB6rg", BAD_BYTE},
      {"abc\n", BAD_BYTE},
      {"a.1", BAD_BYTE},
      {"1.a", LEADING_DIGIT},
  };
  for (const UserNameCase& c : cases) {
    EXPECT_EQ(userNameProblem(c.name), c.problem) << "name '" << c.name << "'";
  }
}

class FieldBinding : public ::testing::Test {
 protected:
  // Each call replaces the previous exchange, so the returned reference lasts only until the next
  // call. The form Content-Type makes the body parse as fields.
  HttpExchange& exchange(const std::string& target, const std::string& formBody) {
    m_exchange = std::make_unique<HttpExchange>(
        m_sessions, "POST", target,
        NameValueList{{"Content-Type", "application/x-www-form-urlencoded"}}, formBody);
    return *m_exchange;
  }

  // The 400 message for binding `field`, or the value when binding succeeds.
  std::string bind(const std::string& target, const std::string& formBody, const FieldSpec& field) {
    // The "value:" prefix keeps a bound empty string apart from an error message.
    try {
      return "value:" + bindField(exchange(target, formBody).request(), field);
    } catch (const HttpError& error) {
      EXPECT_EQ(error.status(), 400);
      return error.what();
    }
  }

  SessionStore m_sessions;
  std::unique_ptr<HttpExchange> m_exchange;
};

TEST_F(FieldBinding, TakesTheFormFirstThenTheQueryThenTheDefault) {
  // Going by these cases, the second member makes an absent field an error, the third is the
  // default, and the fourth applies the user-name rule.
  const FieldSpec email{"email", false, "", false};
  const FieldSpec username{"username", true, "", true};
  EXPECT_EQ(bind("/r?username=fromquery", "username=fromform", username), "value:fromform");
  // The form lacks the field here, so the query's value is used.
  EXPECT_EQ(bind("/r?username=fromquery", "password=x", username), "value:fromquery");
  // A present but empty form value wins over the default.
  EXPECT_EQ(bind("/r", "email=", email), "value:");
  EXPECT_EQ(bind("/r?email=a%40b.c", "", email), "value:a@b.c");
  EXPECT_EQ(bind("/r", "", email), "value:");
  EXPECT_EQ(bind("/r", "", FieldSpec{"displayName", false, "New Portfolio", false}),
            "value:New Portfolio");
}

TEST_F(FieldBinding, FailuresNameTheFieldAndTheReason) {
  const FieldSpec username{"username", true, "", true};
  EXPECT_EQ(bind("/r", "", username), "Error handling field 'username': Missing form field.");
  EXPECT_EQ(bind("/r", "username=", username), "Error handling field 'username': " + TOO_SHORT);
  // The form value is taken and fails, and binding does not fall back to the query's "good".
  EXPECT_EQ(bind("/r?username=good", "username=no", username),
            "Error handling field 'username': " + TOO_SHORT);
  EXPECT_EQ(bind("/r", "password=", FieldSpec{"password", true, "", false}), "value:");
  // '+' decodes to a space, which fails the byte check.
  EXPECT_EQ(bind("/r", "user=a+b", FieldSpec{"user", true, "", true}),
            "Error handling field 'user': " + BAD_BYTE);
}

TEST_F(FieldBinding, ReservedUserNamesAreRefusedAfterTheRule) {
  // The fifth member lists the reserved names.
  const FieldSpec username{"username", true, "", true, {"system", ".uploads"}};
  EXPECT_EQ(bind("/r", "username=system", username),
            "Error handling field 'username': The user name \"system\" is reserved.");
  // ".uploads" already fails the byte rule, so the reserved check never sees it.
  EXPECT_EQ(bind("/r", "username=.uploads", username),
            "Error handling field 'username': " + BAD_BYTE);
  // Reserved names match only as whole names with the same case.
  EXPECT_EQ(bind("/r", "username=System", username), "value:System");
  EXPECT_EQ(bind("/r", "username=systems", username), "value:systems");
  EXPECT_EQ(bind("/r", "user=system", FieldSpec{"user", true, "", true}), "value:system");
}

TEST_F(FieldBinding, ValuesThatAreNotUtf8AreRefusedWhereverTheyComeFrom) {
  const std::string refused = "Error handling field 'email': The value is not valid UTF-8.";
  const FieldSpec email{"email", false, "", false};
  // These cases cover invalid lead bytes, a bad continuation byte, an encoded surrogate and an
  // overlong form.
  for (const char* body : {"email=%FF%FE", "email=%C3%28", "email=%ED%A0%80", "email=a%C0%AF"}) {
    EXPECT_EQ(bind("/r", body, email), refused) << body;
  }
  EXPECT_EQ(bind("/r?email=%FF", "", email), refused);
  // A valid two-byte sequence passes unchanged.
  EXPECT_EQ(bind("/r", "email=%C3%A9mile", email), "value:\xC3\xA9mile");
  // The text check comes before the user name rule.
  EXPECT_EQ(bind("/r", "username=%FFabc", FieldSpec{"username", true, "", true}),
            "Error handling field 'username': The value is not valid UTF-8.");
}

}  // namespace
}  // namespace velmora

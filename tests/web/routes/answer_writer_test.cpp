/*
 * Checks how the response helpers turn an HttpResponse's state into the header fields actually
 * sent, into error pages and into JSON bodies. The fixture owns a SessionStore and an HttpExchange
 * for a GET of "/" built on it. Each test writes through response() and then reads the outgoing
 * list through fields(), so assertions see headers as sent rather than as set. Tests that loop
 * over cases build a fresh exchange per case, so one case's written state cannot carry into the
 * next.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "web/http/error_pages.h"
#include "web/http/http_exchange.h"
#include "web/routes/route_answers.h"

namespace velmora {
namespace {

class AnswerWriter : public ::testing::Test {
 protected:
  HttpResponse& response() { return m_exchange.response(); }
  // Returns a fresh list on every call, so a call made after further writes sees the new state.
  NameValueList fields() { return responseHeaderFields(response()); }

  // Declared before m_exchange because members are built in declaration order and the exchange is
  // constructed from this store.
  SessionStore m_sessions;
  HttpExchange m_exchange{m_sessions, "GET", "/", {}, ""};
};

TEST_F(AnswerWriter, ATextBodyWithoutATypeGetsTheDefaultTypeAndAnEmptyBodyGetsNone) {
  response().write("{\"ok\":true}");
  // A body written without setContentType yields exactly one field, the plain-text default; no
  // Content-Length field appears in the list.
  EXPECT_EQ(fields(), (NameValueList{{"Content-Type", "text/plain; charset=UTF-8"}}));

  response().setContentType("application/json");
  response().end();
  EXPECT_TRUE(fields().empty());
  EXPECT_TRUE(response().written());
}

TEST_F(AnswerWriter, HeadersReplaceByNameAndTheBodyLengthComesFromTheBody) {
  // Names match regardless of case: the second call replaces the first, and the field keeps its
  // first position ahead of Cache-Control.
  response().setHeader("content-type", "text/html");
  response().setHeader("Content-Type", "application/zip");
  // A hand-set Content-Length is absent from the sent fields, as the test name says the length
  // comes from the body.
  response().setHeader("Content-Length", "999");
  response().setHeader("Cache-Control", "no-store");
  response().write("zip");
  EXPECT_EQ(fields(),
            (NameValueList{{"Content-Type", "application/zip"}, {"Cache-Control", "no-store"}}));
}

TEST_F(AnswerWriter, ACookieSetTwiceIsSentOnceWithItsLastText) {
  response().setCookie("a", "a=1");
  response().setCookie("b", "b=2");
  // Re-setting "a" replaces its text but keeps its slot, so "a=3" is still sent before "b=2".
  response().setCookie("a", "a=3");
  response().end();
  EXPECT_EQ(fields(), (NameValueList{{"Set-Cookie", "a=3"}, {"Set-Cookie", "b=2"}}));
}

TEST_F(AnswerWriter, PagesHaveTheirTwoForms) {
  // The two-argument form is "status - reason", a blank line, then the message; the three-argument
  // form appends "Internal error information:" and the detail after another blank line.
  EXPECT_EQ(errorPageText(403, "Not authorized to perform this action!"),
            "403 - Forbidden\n\nNot authorized to perform this action!");
  EXPECT_EQ(errorPageText(404, "Not Found", "No routes match path '/x?y'"),
            "404 - Not Found\n\nNot Found\n\nInternal error information:\nNo routes match path "
            "'/x?y'");
  EXPECT_EQ(reasonPhrase(400), "Bad Request");
  EXPECT_EQ(reasonPhrase(500), "Internal Server Error");
}

TEST_F(AnswerWriter, AnErrorPageReplacesStatusAndHeadersButKeepsCookies) {
  response().setStatus(201);
  response().setContentType("application/json");
  response().setHeader("X-Extra", "1");
  response().setCookie("velmora_session", "velmora_session=x; Path=/");
  // The 201 status, the JSON type and X-Extra are all dropped, but the cookie survives, so a
  // session cookie set before a failure still reaches the client.
  writeErrorPage(response(), 400, "bad");
  EXPECT_EQ(response().status(), 400);
  EXPECT_EQ(response().body(), "400 - Bad Request\n\nbad");
  EXPECT_EQ(fields(), (NameValueList{{"Content-Type", "text/plain; charset=UTF-8"},
                                     {"Set-Cookie", "velmora_session=x; Path=/"}}));
}

TEST_F(AnswerWriter, AnErrorPageIsNotWrittenOverAWrittenAnswer) {
  response().write("done");
  // The response is already written, so the error page is not applied: status and body stay as
  // first written.
  writeErrorPage(response(), 500, "late");
  EXPECT_EQ(response().status(), 200);
  EXPECT_EQ(response().body(), "done");
}

struct FormCase {
  ContentForm form;
  // std::nullopt means the form sets no explicit Content-Type header.
  std::optional<std::string> contentType;
};

TEST_F(AnswerWriter, ContentFormsLabelTheBody) {
  for (const FormCase& c :
       {FormCase{ContentForm::ApplicationJson, "application/json"},
        FormCase{ContentForm::JsonWithCharset, "application/json; charset=utf-8"},
        FormCase{ContentForm::DefaultType, std::nullopt}}) {
    SessionStore sessions;
    HttpExchange exchange(sessions, "GET", "/", {}, "");
    writeJsonAnswer(exchange.response(), 200, c.form, Json{{"result", "x"}});
    // header() reports only an explicitly set value, while the sent list falls back to the
    // plain-text default; for DefaultType these two differ.
    EXPECT_EQ(exchange.response().header("Content-Type"), c.contentType);
    EXPECT_EQ(responseHeaderFields(exchange.response()).front().second,
              c.contentType.value_or("text/plain; charset=UTF-8"));
  }
}

TEST_F(AnswerWriter, FixedAnswersHaveTheirStatusAndBody) {
  struct Case {
    std::function<void(HttpResponse&)> answer;
    int status;
    std::string body;
  };
  const std::vector<Case> cases{
      {[](HttpResponse& r) { answerContextNotInitialized(r, ContentForm::DefaultType); }, 410,
       R"({"error":"context_not_initialized"})"},
      {[](HttpResponse& r) { answerUnknownContext(r, ContentForm::ApplicationJson); }, 404,
       R"({"error":"unknown_context"})"},
      {[](HttpResponse& r) { answerEnginesNotInitialized(r, ContentForm::ApplicationJson, "[T]"); },
       503, R"({"error":"engines_not_initialized"})"},
      {[](HttpResponse& r) { answerFail(r, ContentForm::DefaultType, "say \"hi\" / bye"); }, 500,
       R"({"message":"say \"hi\" \/ bye","result":"Fail"})"},
  };
  for (const Case& c : cases) {
    SessionStore sessions;
    HttpExchange exchange(sessions, "GET", "/", {}, "");
    c.answer(exchange.response());
    EXPECT_EQ(exchange.response().status(), c.status);
    EXPECT_EQ(exchange.response().body(), c.body);
  }
}

TEST_F(AnswerWriter, JsonAnswersUseTheSystemsNumberForms) {
  writeJsonAnswer(response(), 200, ContentForm::ApplicationJson,
                  Json{{"one", 1.0}, {"tenth", 0.1}, {"nan", std::nan("")}, {"int", 3}});
  // Keys come out sorted; 1.0 keeps its fraction, 0.1 is printed with 18 significant digits, NaN
  // becomes the string "NaN" and the integer 3 has no fraction.
  EXPECT_EQ(response().body(), R"({"int":3,"nan":"NaN","one":1.0,"tenth":0.100000000000000006})");
}

TEST(LogLineForms, TagAndTimingLine) {
  // The route name gains the "/app/" prefix inside the bracketed tag; a stopped stopwatch reads 0
  // ms.
  EXPECT_EQ(routeTag("POST", "create_user_context"), "[POST: /app/create_user_context]");
  const Stopwatch stopped(Stopwatch::State::Stopped);
  EXPECT_EQ(timingLine("[GET: /app/portfolio]", stopped), "[GET: /app/portfolio] Timing: 0 ms");
}

}  // namespace
}  // namespace velmora

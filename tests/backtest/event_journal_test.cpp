/*
 * Checks the trade record type and the journal that keeps it. AddEvent takes in buys with rising
 * trade IDs, MatchSellFIFO pairs each sell with the oldest open buys of the same asset, and
 * GenerateAnalytics reads those matches back as win, loss and holding-day figures. The matcher and
 * the logger are checked through the text they print to standard output. EventToJSON is checked
 * through its JSON value and through the text of that value, whose keys come out in name order.
 * Date parsing is checked on its own.
 */
#include "backtest/event_journal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "platform/errors.h"

namespace velmora {
namespace {

const double QUIET_NAN = std::numeric_limits<double>::quiet_NaN();

// Runs `action` and returns what it wrote to standard output.
template <typename Action>
std::string printedBy(Action action) {
  ::testing::internal::CaptureStdout();
  // Capture is switched on before the action runs and GetCapturedStdout ends it, so the result
  // holds only what the action printed.
  action();
  return ::testing::internal::GetCapturedStdout();
}

TEST(Event, ConstructorStartsUnfilledWithTheWholeQuantityRemaining) {
  // Arguments run asset, quantity, date, trade ID, status; the price starts as NaN and the
  // remaining quantity starts at the whole quantity.
  const Event event("ABC", 4.5, "2021-03-04", 0, Engine_t::Error_TooPoor);
  EXPECT_EQ(event.quantity, 4.5);
  EXPECT_EQ(event.quantityRemaining, 4.5);
  EXPECT_TRUE(std::isnan(event.price));
  EXPECT_EQ(event.asset, "ABC");
  EXPECT_EQ(event.date, "2021-03-04");
  EXPECT_EQ(event.tradeID, 0u);
  EXPECT_EQ(event.status, Engine_t::Error_TooPoor);
  EXPECT_TRUE(event.sellMatches.empty());
}

TEST(Event, OpenAndClosedStates) {
  struct Case {
    double quantity;
    double remaining;
    bool matched;
    bool open;
    bool closed;
  };
  // Per this table an event is open just while some quantity remains; it is closed only when
  // nothing remains, at least one match exists and the quantity was nonzero. The last three rows
  // are neither open nor closed.
  const std::vector<Case> cases = {
      {10, 10, false, true, false},  // fresh buy
      {10, 3, true, true, false},    // partly sold
      {10, 0, true, false, true},    // sold out
      {10, 0, false, false, false},  // nothing left but never matched
      {0, 0, false, false, false},   // zero-unit buy
      {0, 0, true, false, false},    // zero-unit buy with a zero match
  };
  for (const Case& c : cases) {
    Event event("ABC", c.quantity, "2021-01-01", 1, Engine_t::Success);
    event.quantityRemaining = c.remaining;
    if (c.matched) {
      // The match covers exactly the sold part, so the sold-out row gets a 10-unit match and the
      // zero-unit row a 0-unit one.
      event.sellMatches.push_back(Match{1.0, c.quantity - c.remaining, "2021-01-02"});
    }
    EXPECT_EQ(event.IsOpen(), c.open) << c.quantity << " " << c.remaining;
    EXPECT_EQ(event.IsClosed(), c.closed) << c.quantity << " " << c.remaining;
  }
}

TEST(EventJournal, NumbersRecordsFromOne) {
  EventJournal journal;
  // IDs start at 1, not 0, and rise with each added event whatever its asset.
  journal.AddEvent(Engine_t::Success, "ABC", 10, 100, "2021-01-01");
  journal.AddEvent(Engine_t::Success, "XYZ", 5, 50, "2021-01-02");
  ASSERT_EQ(journal.Events().size(), 2u);
  EXPECT_EQ(journal.Events()[0].tradeID, 1u);
  EXPECT_EQ(journal.Events()[1].tradeID, 2u);
  EXPECT_EQ(journal.Events()[1].price, 50.0);
  EXPECT_EQ(journal.Events()[1].quantityRemaining, 5.0);
}

TEST(EventJournal, SellsMatchOldestBuysFirstAcrossPartialSells) {
  EventJournal journal;
  journal.AddEvent(Engine_t::Success, "ABC", 10, 100, "2021-01-01");
  journal.AddEvent(Engine_t::Success, "XYZ", 7, 20, "2021-01-02");
  journal.AddEvent(Engine_t::Success, "ABC", 5, 110, "2021-01-03");

  // The 12 units take all 10 of the first ABC buy and 2 of the third, passing over the XYZ buy
  // between them; nothing is printed because the whole sell is matched.
  EXPECT_EQ(printedBy([&] { journal.MatchSellFIFO("ABC", 12, 120, "2021-01-10"); }), "");
  // The reference is read again after the second sell, which adds matches but no events.
  const std::vector<Event>& events = journal.Events();
  EXPECT_EQ(events[0].sellMatches, (std::vector<Match>{{120, 10, "2021-01-10"}}));
  EXPECT_TRUE(events[0].IsClosed());
  EXPECT_EQ(events[2].sellMatches, (std::vector<Match>{{120, 2, "2021-01-10"}}));
  EXPECT_EQ(events[2].quantityRemaining, 3.0);
  EXPECT_TRUE(events[2].IsOpen());
  EXPECT_TRUE(events[1].sellMatches.empty());

  // Each match counts on its own: (120 - 100) x 10 = 200 and (120 - 110) x 2 = 20 are two wins
  // averaging 220 / 2 = 110, held 9 and 7 days.
  EventAnalytics first = journal.GenerateAnalytics();
  EXPECT_EQ(first.open, 2);  // the rest of the second ABC buy and the XYZ buy
  EXPECT_EQ(first.closed, 1);
  EXPECT_EQ(first.wins, 2);
  EXPECT_EQ(first.losses, 0);
  EXPECT_DOUBLE_EQ(first.totalWin, 20.0 * 10 + 10.0 * 2);
  EXPECT_DOUBLE_EQ(first.averageWin, 110.0);
  EXPECT_DOUBLE_EQ(first.averageHoldingDays, (9.0 + 7.0) / 2);

  // The 3 units left on the third buy sell below its price: (105 - 110) x 3 = -15, a loss over 9
  // days that also closes that buy.
  journal.MatchSellFIFO("ABC", 3, 105, "2021-01-12");
  EXPECT_EQ(events[2].sellMatches.back(), (Match{105, 3, "2021-01-12"}));
  EXPECT_EQ(events[0].sellMatches.size(), 1u);

  const EventAnalytics second = journal.GenerateAnalytics();
  EXPECT_EQ(second.open, 1);
  EXPECT_EQ(second.closed, 2);
  EXPECT_EQ(second.wins, 2);
  EXPECT_EQ(second.losses, 1);
  EXPECT_DOUBLE_EQ(second.totalLoss, -15.0);
  EXPECT_DOUBLE_EQ(second.averageLoss, -15.0);
  EXPECT_DOUBLE_EQ(second.averageHoldingDays, (9.0 + 7.0 + 9.0) / 3);
}

TEST(EventJournal, WarnsAboutTheUnmatchedRestOfASell) {
  EventJournal journal;
  // With no buys at all the whole 7 is reported, without trailing zeros, and no event is created.
  EXPECT_EQ(printedBy([&] { journal.MatchSellFIFO("XYZ", 7, 10, "2021-01-05"); }),
            "[EventJournal] WARNING: Unmatched sell quantity 7 for XYZ\n");
  EXPECT_TRUE(journal.Events().empty());

  journal.AddEvent(Engine_t::Success, "ABC", 2, 10, "2021-01-01");
  // Only 2 units are held, so 2 are matched and the extra 0.5 goes into the warning.
  EXPECT_EQ(printedBy([&] { journal.MatchSellFIFO("ABC", 2.5, 11, "2021-01-05"); }),
            "[EventJournal] WARNING: Unmatched sell quantity 0.5 for ABC\n");
  EXPECT_EQ(journal.Events()[0].sellMatches, (std::vector<Match>{{11, 2, "2021-01-05"}}));
}

TEST(EventJournal, SellOfZeroAddsAZeroMatchToTheOldestOpenBuy) {
  EventJournal journal;
  journal.AddEvent(Engine_t::Success, "ABC", 2, 10, "2021-01-01");
  journal.AddEvent(Engine_t::Success, "ABC", 3, 10, "2021-01-02");
  // The zero match goes to the first open buy only, and nothing is printed.
  EXPECT_EQ(printedBy([&] { journal.MatchSellFIFO("ABC", 0, 11, "2021-01-05"); }), "");
  EXPECT_EQ(journal.Events()[0].sellMatches, (std::vector<Match>{{11, 0, "2021-01-05"}}));
  EXPECT_TRUE(journal.Events()[1].sellMatches.empty());
}

TEST(EventJournal, SellAtTheBuyPriceIsNeitherWinNorLossButCountsItsDays) {
  EventJournal journal;
  journal.AddEvent(Engine_t::Success, "ABC", 4, 25, "2021-02-26");
  // Profit 25 - 25 = 0 counts neither way, yet the match closes the buy. February 2021 has 28
  // days, so 26 Feb to 2 Mar is 4 days.
  journal.MatchSellFIFO("ABC", 4, 25, "2021-03-02");
  const EventAnalytics analytics = journal.GenerateAnalytics();
  EXPECT_EQ(analytics.wins, 0);
  EXPECT_EQ(analytics.losses, 0);
  EXPECT_EQ(analytics.totalWin, 0.0);
  EXPECT_EQ(analytics.averageWin, 0.0);
  EXPECT_EQ(analytics.closed, 1);
  EXPECT_DOUBLE_EQ(analytics.averageHoldingDays, 4.0);  // across the end of February
}

TEST(EventJournal, UnparsableDatesLoseOnlyTheirHoldingDays) {
  EventJournal journal;
  journal.AddEvent(Engine_t::Success, "ABC", 1, 10, "not a date");
  journal.AddEvent(Engine_t::Success, "ABC", 1, 10, "2021-01-01");
  // Both buys match at 12 against 10, so both are wins; the unreadable date adds 0 days but still
  // counts in the divisor, (0 + 10) / 2.
  journal.MatchSellFIFO("ABC", 2, 12, "2021-01-11");
  const EventAnalytics analytics = journal.GenerateAnalytics();
  EXPECT_EQ(analytics.wins, 2);
  EXPECT_DOUBLE_EQ(analytics.averageHoldingDays, (0.0 + 10.0) / 2);
}

TEST(EventJournal, EmptyJournalGivesZeroAnalytics) {
  // Every figure, averages included, must equal that of a default-constructed EventAnalytics.
  EXPECT_EQ(EventJournal().GenerateAnalytics(), EventAnalytics{});
}

TEST(EventJournal, ParseDateReadsIsoTextOnly) {
  // Only year-month-day with dashes parses; other separators, and days the calendar lacks, throw
  // DateError.
  EXPECT_EQ(EventJournal::ParseDate("2021-03-04"), makeDate(2021, 3, 4));
  EXPECT_THROW(EventJournal::ParseDate("2021/03/04"), DateError);
  EXPECT_THROW(EventJournal::ParseDate("2021-02-30"), DateError);
}

TEST(EventLogger, WritesTheSuccessAndFailureForms) {
  Event sold("ABC", 3, "2021-03-04", 0, Engine_t::Success);
  sold.price = 12.5;
  // The success form prints quantity and price with two decimals; the failure form names the
  // status by its enumerator and leaves out quantity and price.
  EXPECT_EQ(printedBy([&] { EventLogger(sold, "2021-03-04", "Sell"); }),
            "[TradeLogger] Sell 3.00 ABC for 12.50 successful at 2021-03-04\n");

  const Event refused("ABC", 1000, "2021-03-04", 0, Engine_t::Error_TooPoor);
  EXPECT_EQ(printedBy([&] { EventLogger(refused, "2021-03-04", "Buy"); }),
            "[TradeLogger] Buy ABC failed at 2021-03-04 due to Error_TooPoor\n");
}

TEST(EventToJSON, WritesEveryMemberWithNullMatchesAndANaNPrice) {
  const Event refused("ABC", 2, "2021-03-04", 0, Engine_t::Error_TickNotAvailableAtDate);
  // The price stays a floating NaN in the JSON value, and only the text writer renders it as the
  // string "NaN". An event with no matches writes sellMatches as null rather than an empty array,
  // and whole quantities keep a ".0".
  const Json json = EventToJSON(refused);
  EXPECT_TRUE(json.at("price").is_number_float());
  EXPECT_TRUE(std::isnan(json.at("price").get<double>()));
  EXPECT_EQ(toJsonText(json), R"({"asset":"ABC","date":"2021-03-04","price":"NaN","quantity":2.0,)"
                              R"("quantityRemaining":2.0,"sellMatches":null,)"
                              R"("status":"Error_TickNotAvailableAtDate","tradeID":0})");
}

TEST(EventToJSON, ListsMatchesInSellOrder) {
  EventJournal journal;
  journal.AddEvent(Engine_t::Success, "ABC", 10, 100, "2021-01-01");
  journal.MatchSellFIFO("ABC", 4, 120, "2021-01-10");
  journal.MatchSellFIFO("ABC", 1.5, 90, "2021-01-11");
  // Remaining is 10 - 4 - 1.5 = 4.5; the loss at 90 is still listed after the first match, in sell
  // order, and tradeID is stored as an unsigned number.
  const Json json = EventToJSON(journal.Events()[0]);
  EXPECT_EQ(json.at("tradeID").get<std::uint32_t>(), 1u);
  EXPECT_TRUE(json.at("tradeID").is_number_unsigned());
  EXPECT_EQ(toJsonText(json.at("sellMatches")),
            R"([{"matchedQuantity":4.0,"sellDate":"2021-01-10","sellPrice":120.0},)"
            R"({"matchedQuantity":1.5,"sellDate":"2021-01-11","sellPrice":90.0}])");
  EXPECT_EQ(json.at("quantityRemaining").get<double>(), 4.5);
  EXPECT_EQ(json.at("status").get<std::string>(), "Success");
}

}  // namespace
}  // namespace velmora

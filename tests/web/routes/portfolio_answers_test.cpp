/*
 * Tests the JSON builders behind the portfolio and positions answers. For Quorl scores and journal
 * events, the text appenders must produce exactly what toJsonText makes of the document builders,
 * including for NaN, infinities, negative zero, escaped quotes and UTF-8. positionsAnswer is
 * checked for its FIFO win/loss statistics, for one price member per traded symbol taken from
 * CachedPrices, for fixed members taking precedence over same-named symbols, and for the error
 * when a traded symbol has no prices.
 */
#include "web/routes/portfolio_answers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "backtest/algorithms.h"
#include "backtest/event_journal.h"
#include "platform/dates.h"

namespace velmora {
namespace {

PriceRow priceRowOf(const std::string& symbol) {
  PriceRow row;
  row.symbol = symbol;
  row.date = "2020-01-02";
  // The close is a recognisable string, so a member's origin can be checked by its symbol.
  row.close = symbol + "-close";
  return row;
}

// This is the expected member for a symbol: one row with only close and date filled and every
// other field an empty string.
Json pricesOf(const std::string& symbol) {
  const PriceRow row = priceRowOf(symbol);
  return Json::array({Json{{"adjclose", ""},
                           {"close", row.close},
                           {"date", row.date},
                           {"dividend", ""},
                           {"high", ""},
                           {"low", ""},
                           {"open", ""},
                           {"split", ""},
                           {"volume", ""}}});
}

// Each symbol gets its own run holding a single row.
CachedPrices cachedPricesOf(const std::vector<std::string>& symbols) {
  CachedPricesBuilder prices;
  for (const std::string& symbol : symbols) {
    prices.startRun(symbol);
    prices.append(priceRowOf(symbol));
  }
  return prices.finish();
}

TEST(QuorlScoresToJSON, PairsAssetsWithScoresUpToTheShorterList) {
  const std::vector<QuorlScoreSnapshot> snapshots = {
      {makeDate(2020, 1, 2), {"BIL", "SPY", "TLT"}, {0.5, 1.25}},
      {makeDate(2020, 1, 3), {"BIL"}, {0.5, 2.0}},
      {makeDate(2020, 1, 4), {}, {}},
  };
  // The first snapshot has 3 assets but 2 scores, so it yields 2 pairs; the second has 1 asset and
  // 2 scores, so it yields 1. Keys come out in sorted order ("score" before "symbol").
  EXPECT_EQ(toJsonText(QuorlScoresToJSON(snapshots)),
            R"([{"date":"2020-01-02","scores":[{"score":0.5,"symbol":"BIL"},)"
            R"({"score":1.25,"symbol":"SPY"}]},)"
            R"({"date":"2020-01-03","scores":[{"score":0.5,"symbol":"BIL"}]},)"
            R"({"date":"2020-01-04","scores":[]}])");
  EXPECT_EQ(toJsonText(QuorlScoresToJSON({})), "[]");
}

// The text forms against the writer's text of the document forms, with values that the writer
// turns into strings.
TEST(QuorlScoresToJSON, TextFormIsTheWritersTextOfTheDocument) {
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<QuorlScoreSnapshot> snapshots = {
      {makeDate(2020, 1, 2), {"BIL", "S/P \"1\"", "\xc3\xa9"}, {std::nan(""), inf, -inf}},
      {makeDate(2020, 1, 3), {"BIL", "X"}, {-0.0, 0.1}},
      {makeDate(2020, 1, 4), {}, {}},
  };
  // The empty list is run as well, so that "[]" also matches.
  for (const auto& list : {snapshots, std::vector<QuorlScoreSnapshot>{}}) {
    std::string text;
    appendQuorlScoresJson(text, list);
    EXPECT_EQ(text, toJsonText(QuorlScoresToJSON(list)));
  }
}

TEST(EventToJSON, TextFormIsTheWritersTextOfTheDocument) {
  EventJournal journal;
  journal.AddEvent(Engine_t::Success, "ABC", 10, 5.0, "2020-01-02");
  journal.AddEvent(Engine_t::Success, "XYZ", 2.5, 1.0 / 3.0, "2020-01-03");
  // Selling 4 then 6 consumes the 10 ABC bought, giving two sell matches on one buy.
  journal.MatchSellFIFO("ABC", 4, 7.0, "2020-01-07");
  journal.MatchSellFIFO("ABC", 6, 6.5, "2020-01-08");
  std::vector<Event> events = journal.Events();
  // An event built outside the journal, with an error status, covers a value the journal's own
  // events do not produce.
  events.emplace_back("UNFILLED", 3.0, "2020-01-09", 0, Engine_t::Error_TooPoor);  // NaN price
  for (const Event& event : events) {
    std::string text;
    appendEventJson(text, event);
    EXPECT_EQ(text, toJsonText(EventToJSON(event))) << event.asset;
  }
}

TEST(PositionsAnswer, AJournalWithoutTradesHasZeroStatisticsAndNoSymbolMember) {
  const EventJournal journal;
  // An empty journal still writes every statistic, with doubles as 0.0, plus an empty positions
  // list and no symbol members.
  EXPECT_EQ(positionsAnswer(journal, CachedPrices{}),
            R"({"average_holding_days":0.0,"average_loss":0.0,"average_win":0.0,)"
            R"("closed_trades":0,"kelly":"Not implemented","losing_trades":0,)"
            R"("open_positions":0,"positions":[],"total_loss":0.0,"total_win":0.0,)"
            R"("winning_trades":0})");
}

TEST(PositionsAnswer, ListsEveryBuyWithOneMemberPerSymbolAndMatchStatistics) {
  EventJournal journal;
  journal.AddEvent(Engine_t::Success, "ABC", 10, 5.0, "2020-01-02");
  journal.AddEvent(Engine_t::Success, "ABC", 4, 6.0, "2020-01-03");
  journal.AddEvent(Engine_t::Success, "XYZ", 2, 50.0, "2020-01-03");
  // Sells 10 at 7 from the first buy, 1 at 7 from the second; 2 XYZ at 40.
  journal.MatchSellFIFO("ABC", 11, 7.0, "2020-01-07");
  journal.MatchSellFIFO("XYZ", 2, 40.0, "2020-01-13");

  const CachedPrices tree = cachedPricesOf({"ABC", "XYZ", "UNUSED"});
  const Json answer = parseJson(positionsAnswer(journal, tree));
  // There is one position per buy (ABC, ABC, XYZ), not one per symbol.
  ASSERT_EQ(answer["positions"].size(), 3u);
  EXPECT_EQ(answer["positions"][0]["tradeID"], 1);
  EXPECT_EQ(answer["positions"][1]["asset"], "ABC");
  EXPECT_EQ(answer["positions"][2]["sellMatches"][0]["sellPrice"], 40.0);
  // Each traded symbol appears once as a top-level member even though ABC was bought twice.
  EXPECT_EQ(answer["ABC"], pricesOf("ABC"));
  EXPECT_EQ(answer["XYZ"], pricesOf("XYZ"));
  // A symbol present in the cache but never traded gets no member.
  EXPECT_FALSE(answer.contains("UNUSED"));

  // Wins: (7 - 5) x 10 = 20 and (7 - 6) x 1 = 1; loss: (40 - 50) x 2 = -20.
  EXPECT_EQ(answer["winning_trades"], 2);
  EXPECT_EQ(answer["losing_trades"], 1);
  EXPECT_EQ(answer["closed_trades"], 3);
  // The second ABC buy of 4 had only 1 unit sold, so it stays open.
  EXPECT_EQ(answer["open_positions"], 1);
  EXPECT_DOUBLE_EQ(answer["total_win"].get<double>(), 21.0);
  EXPECT_DOUBLE_EQ(answer["average_win"].get<double>(), 10.5);
  EXPECT_DOUBLE_EQ(answer["total_loss"].get<double>(), -20.0);
  EXPECT_DOUBLE_EQ(answer["average_loss"].get<double>(), -20.0);
  // Holding days 5, 4 and 10.
  EXPECT_DOUBLE_EQ(answer["average_holding_days"].get<double>(), 19.0 / 3.0);
  EXPECT_EQ(answer["kelly"], "Not implemented");
}

TEST(PositionsAnswer, FixedMembersWinOverASymbolOfTheSameName) {
  EventJournal journal;
  journal.AddEvent(Engine_t::Success, "positions", 1, 1.0, "2020-01-02");
  journal.AddEvent(Engine_t::Success, "kelly", 1, 1.0, "2020-01-02");
  const CachedPrices tree = cachedPricesOf({"positions", "kelly"});
  const Json answer = parseJson(positionsAnswer(journal, tree));
  // Traded symbols named "positions" and "kelly" do not replace the fixed members of the same
  // name.
  EXPECT_TRUE(answer["positions"].is_array());
  EXPECT_EQ(answer["positions"].size(), 2u);
  EXPECT_EQ(answer["kelly"], "Not implemented");
}

TEST(PositionsAnswer, ATradedSymbolMissingFromTheCacheTreeIsAnError) {
  EventJournal journal;
  journal.AddEvent(Engine_t::Success, "GONE", 1, 1.0, "2020-01-02");
  // A traded symbol without prices throws, whether the cache is empty or holds only other symbols.
  EXPECT_THROW(positionsAnswer(journal, CachedPrices{}), JsonAccessError);
  EXPECT_THROW(positionsAnswer(journal, cachedPricesOf({"OTHER"})), JsonAccessError);
}

}  // namespace
}  // namespace velmora

/*
 * Exercises Buffer, a ledger of named entities with one level per epoch. Step opens a new epoch at
 * a timestamp and carries every tracked level forward. Track adds an entity row, and opens epoch 0
 * at timestamp 0 when no epoch exists yet. Adjust adds to the current epoch's level. Reads go
 * through Level, History, Value, Row and Entities, and printBuffer writes a summary to stdout. The
 * ledgerWithLateEntity helper builds the shared ledger, whose cells from before tracking read as
 * NaN.
 */
#include "backtest/buffer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "platform/errors.h"

namespace velmora {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A ledger of `epochs` days (timestamps 100, 200, ...) whose "Late" entity is tracked in epoch
// `trackedIn` and raised by 1 in every epoch from then on.
Buffer ledgerWithLateEntity(int epochs, int trackedIn) {
  Buffer buffer;
  for (int epoch = 0; epoch < epochs; ++epoch) {
    buffer.Step(100 * (epoch + 1));
    if (epoch == trackedIn) {
      buffer.Track("Late");
    }
    // Adjust runs in every epoch, including those before tracking; those calls change nothing, so
    // the first tracked epoch reads 1 rather than trackedIn + 1.
    buffer.Adjust("Late", 1.0);
  }
  return buffer;
}

TEST(BufferTest, FreshLedgerIsEmpty) {
  const Buffer buffer;
  EXPECT_EQ(buffer.Epoch(), 0u);
  EXPECT_THAT(buffer.Entities(), IsEmpty());
  // An empty ledger has no epoch at all, so even index 0 is out of range.
  EXPECT_THROW(buffer.GetTimestamp(0), OutOfRangeError);
}

TEST(BufferTest, TrackOnFreshLedgerOpensEpochZero) {
  Buffer buffer;
  EXPECT_EQ(buffer.Track("Cash"), CheckKey_t::Ok);
  EXPECT_EQ(buffer.Epoch(), 1u);
  // Tracking with no epoch open creates one at timestamp 0, so Epoch counts 1 and the new row
  // starts at 0.
  EXPECT_EQ(buffer.GetTimestamp(0), 0u);
  EXPECT_EQ(buffer.Level("Cash"), 0.0);
  EXPECT_THAT(buffer.History("Cash", 0, 0), ElementsAre(0.0));
}

TEST(BufferTest, TrackTwiceAddsNoRow) {
  Buffer buffer;
  buffer.Step(10);
  EXPECT_EQ(buffer.Track("Cash"), CheckKey_t::Ok);
  buffer.Adjust("Cash", 5.0);
  // A repeated Track returns AlreadyTracked and keeps the level of 5, so re-tracking neither
  // resets the row nor adds a second one.
  EXPECT_EQ(buffer.Track("Cash"), CheckKey_t::AlreadyTracked);
  EXPECT_THAT(buffer.Entities(), ElementsAre("Cash"));
  EXPECT_EQ(buffer.Level("Cash"), 5.0);
  EXPECT_EQ(buffer.Epoch(), 1u);
}

TEST(BufferTest, StepCarriesValuesForward) {
  Buffer buffer;
  buffer.Step(86400);
  buffer.Track("Cash");
  buffer.Track("Deposit");
  EXPECT_EQ(buffer.Adjust("Cash", 100.0), CheckKey_t::Ok);
  buffer.Adjust("Deposit", 100.0);
  // Each Step copies the previous levels, so Cash reads 100, then 100 - 30 = 70, then 70 + 5.5 =
  // 75.5, while the untouched Deposit stays 100 in all three epochs.
  buffer.Step(172800);
  EXPECT_EQ(buffer.Level("Cash"), 100.0);
  buffer.Adjust("Cash", -30.0);
  buffer.Step(259200);
  buffer.Adjust("Cash", 5.5);
  EXPECT_THAT(buffer.History("Cash", 0, 0), ElementsAre(100.0, 70.0, 75.5));
  EXPECT_THAT(buffer.History("Deposit", 0, 0), ElementsAre(100.0, 100.0, 100.0));
  EXPECT_EQ(buffer.Epoch(), 3u);
  EXPECT_EQ(buffer.GetTimestamp(0), 86400u);
  EXPECT_EQ(buffer.GetTimestamp(2), 259200u);
  // Epoch indices run from 0 to Epoch() - 1, so 3 is one past the last of three.
  EXPECT_THROW(buffer.GetTimestamp(3), OutOfRangeError);
}

TEST(BufferTest, EpochsBeforeTrackingAreNaN) {
  // Late is tracked in epoch 5 of 8, so epochs 0 to 4 are NaN and epochs 5, 6 and 7 read 1, 2 and
  // 3.
  const Buffer buffer = ledgerWithLateEntity(8, 5);
  const std::vector<double> values = buffer.History("Late", 0, 0);
  ASSERT_EQ(values.size(), 8u);
  for (int epoch = 0; epoch < 5; ++epoch) {
    EXPECT_TRUE(std::isnan(values[epoch])) << epoch;
  }
  EXPECT_EQ(values[5], 1.0);
  EXPECT_EQ(values[6], 2.0);
  EXPECT_EQ(values[7], 3.0);
}

TEST(BufferTest, HistoryRanges) {
  const Buffer buffer = ledgerWithLateEntity(8, 0);
  struct Case {
    std::uint64_t start;
    std::uint64_t count;
    std::vector<double> expected;
  };
  // History(name, start, count) reads from start; count 0 means to the end, and a count past the
  // end is cut at the last epoch. With levels 1 to 8, {6, 3} asks for epochs 6 to 8, but only 6
  // and 7 exist, giving {7, 8}. A start of 8 or more gives nothing.
  const Case cases[] = {
      {0, 0, {1, 2, 3, 4, 5, 6, 7, 8}},
      {3, 2, {4, 5}},
      {5, 0, {6, 7, 8}},
      {6, 3, {7, 8}},
      {7, 10, {8}},
      {7, 1, {8}},
      {2, 1, {3}},
      {8, 1, {}},
      {11, 0, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(buffer.History("Late", c.start, c.count), c.expected) << c.start << "," << c.count;
  }
  // An untracked name gives an empty history, not a row of NaN.
  EXPECT_THAT(buffer.History("Missing", 0, 0), IsEmpty());
}

TEST(BufferTest, UntrackedNamesChangeNothing) {
  Buffer buffer;
  buffer.Track("Cash");
  buffer.Adjust("Cash", 3.0);
  EXPECT_EQ(buffer.Adjust("Gold", 10.0), CheckKey_t::NotTracked);
  // Level of an untracked name reads 0.0, as it does on an empty ledger below, so a result of 0.0
  // cannot tell a tracked zero from an absent name.
  EXPECT_EQ(buffer.Level("Gold"), 0.0);
  EXPECT_EQ(buffer.Exists("Gold"), CheckKey_t::NotTracked);
  EXPECT_EQ(buffer.Exists("Cash"), CheckKey_t::Ok);
  EXPECT_THAT(buffer.Entities(), ElementsAre("Cash"));
  EXPECT_EQ(buffer.Level("Cash"), 3.0);
  EXPECT_EQ(buffer.Epoch(), 1u);

  const Buffer empty;
  EXPECT_EQ(empty.Level("Cash"), 0.0);
}

TEST(BufferTest, EntitiesInFirstTrackingOrder) {
  Buffer buffer;
  // The three Tracks before any Step share the epoch the first one opens. Later Tracks append
  // rows, and re-tracking B in a later epoch leaves it at row 3.
  for (const char* name : {"Dividend", "Deposit", "Cash"}) {
    buffer.Track(name);
  }
  buffer.Step(1);
  buffer.Track("B");
  buffer.Step(2);
  buffer.Track("A");
  buffer.Track("B");
  EXPECT_THAT(buffer.Entities(), ElementsAre("Dividend", "Deposit", "Cash", "B", "A"));
  EXPECT_EQ(buffer.Names(), buffer.Entities());
  EXPECT_EQ(buffer.Row("Dividend"), 0u);
  EXPECT_EQ(buffer.Row("B"), 3u);
  EXPECT_EQ(buffer.Row("A"), 4u);
  EXPECT_EQ(buffer.Row("Gold"), std::nullopt);
}

TEST(BufferTest, CellReadsMatchTheHistory) {
  const Buffer buffer = ledgerWithLateEntity(8, 5);
  // Late is the helper's only entity, so its row is 0. Value(row, epoch) reads the same cells as
  // History, including the NaN before epoch 5.
  const std::optional<std::uint64_t> row = buffer.Row("Late");
  ASSERT_EQ(row, 0u);
  EXPECT_TRUE(std::isnan(buffer.Value(*row, 4)));
  EXPECT_EQ(buffer.Value(*row, 5), 1.0);
  EXPECT_EQ(buffer.Value(*row, 7), 3.0);
}

TEST(BufferTest, PrintsHeadingAndLevels) {
  Buffer empty;
  ::testing::internal::CaptureStdout();
  // Output is compared byte for byte, escape sequences included; the heading carries the epoch
  // count.
  printBuffer(empty);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "\x1b[1m\x1b[96m=== Buffer Summary (Epoch 0) ===\x1b[0m\n"
            "  (no entities registered)\n");

  Buffer buffer;
  buffer.Track("Cash");
  buffer.Adjust("Cash", 1234.56789);
  // Track opened epoch 0 and Step adds a second, so the heading shows Epoch 2. The carried level
  // 1234.56789 prints to four decimals as 1234.5679, after the name padded to twelve characters.
  buffer.Step(5);
  ::testing::internal::CaptureStdout();
  printBuffer(buffer);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "\x1b[1m\x1b[96m=== Buffer Summary (Epoch 2) ===\x1b[0m\n"
            "  \x1b[92mCash        \x1b[0m : \x1b[93m 1234.5679\x1b[0m\n");
}

}  // namespace
}  // namespace velmora

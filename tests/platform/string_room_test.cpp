#include "platform/string_room.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

namespace velmora {
namespace {

// Mapping a room ahead changes no byte in use and leaves the rest writable, whether the room is
// small, unaligned or large enough for huge pages.
TEST(StringRoomTest, MappingTheRoomAheadKeepsWhatIsInUse) {
  for (const std::size_t capacity :
       {std::size_t{0}, std::size_t{100}, std::size_t{5000}, std::size_t{80} << 20}) {
    std::vector<std::size_t> values;
    values.reserve(capacity / sizeof(std::size_t));
    for (std::size_t i = 0; i < values.capacity() / 3; ++i) {
      values.push_back(i * 7);
    }
    const std::vector<std::size_t> before = values;
    mapRoomAhead(values.data(), values.size() * sizeof(std::size_t),
                 values.capacity() * sizeof(std::size_t));
    EXPECT_EQ(values, before) << capacity;
    while (values.size() < values.capacity()) {
      values.push_back(values.size());
    }
    EXPECT_EQ(values.size(), values.capacity());
    if (!values.empty()) {
      EXPECT_EQ(values.back(), values.size() - 1);
    }

    std::string text(capacity / 2, 'v');
    text.reserve(capacity + 1);
    mapRoomAhead(text);
    EXPECT_EQ(text, std::string(capacity / 2, 'v'));
    text.append(capacity - text.size(), 'w');
    releaseUnusedRoom(text);
    EXPECT_EQ(text.size(), capacity);
  }
}

// A text written in pieces joins into the bytes one string would hold, after what the target
// held, whatever the sizes of the appends: none, small ones over many pieces, or single appends
// larger than a piece.
TEST(StringRoomTest, PiecesJoinIntoTheTextOneStringWouldHold) {
  const std::vector<std::vector<std::size_t>> appendSizes = {
      {}, {1}, {1000, 7, 1 << 20}, std::vector<std::size_t>(9000, 1031), {9 << 20, 3, 5 << 20}};
  for (const std::vector<std::size_t>& sizes : appendSizes) {
    PiecedText pieces;
    std::string whole = "head:";
    for (std::size_t i = 0; i < sizes.size(); ++i) {
      const std::string part(sizes[i], static_cast<char>('a' + i % 26));
      pieces.tail().append(part);
      whole.append(part);
    }
    std::string joined = "head:";
    pieces.moveInto(joined);
    ASSERT_EQ(joined.size(), whole.size()) << sizes.size();
    EXPECT_TRUE(joined == whole) << sizes.size();
    std::string again;
    pieces.moveInto(again);
    EXPECT_TRUE(again.empty());
  }
}

}  // namespace
}  // namespace velmora

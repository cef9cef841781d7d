/*
 * Keeps price rows compactly in memory and decodes them on demand. ChunkedBytes stores bytes in
 * strings reserved once and never regrown, so each Place it gives stays valid.
 * PriceStoreRows::append types the twelve numeric fields and writes each in its smallest form
 * behind a three-byte header of two-bit forms. Per block of 256 rows it keeps a run-start bit for
 * each row with prefix run counts, a date key or an index into the other dates, and where each
 * row's numbers end. symbol() counts run bits, numbers() slices the block's bytes, and number,
 * readNumbers and isShortNumber decode the forms.
 */
#include "backtest/price_store_rows.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "platform/csv_file_reader.h"
#include "platform/csv_reader.h"
#include "platform/string_room.h"

namespace velmora {
namespace {

// Places and text sizes are 32 bits wide, so anything past 4294967295 throws instead of wrapping.
std::uint32_t checkedOffset(std::size_t value) {
  if (value > std::numeric_limits<std::uint32_t>::max()) {
    throw std::length_error("Price cache too large for the store");
  }
  return static_cast<std::uint32_t>(value);
}

// Chunks grow from the first size to the largest, each twice the one before; a piece larger
// than that has a chunk of its own.
constexpr std::size_t FIRST_CHUNK_BYTES = std::size_t{16} << 10;
// Chunk n reserves 16 KiB << min(n, 8), capped at 4 MiB: 16, 32, 64 KiB and so on, reaching 4 MiB
// at the ninth chunk and staying there.
constexpr std::size_t LARGEST_CHUNK_BYTES = std::size_t{4} << 20;
constexpr std::size_t CHUNK_DOUBLINGS = 8;

// A date slot with this bit holds the index of a date text that is not "DDDD-DD-DD".
constexpr std::uint32_t OTHER_DATE = std::uint32_t{1} << 31;

// A storable row's numbers: a header of two bits per number, its form, four numbers to a byte
// from the lowest bits on, then each number's bytes in field order.
constexpr std::size_t HEADER_BYTES = 3;

// How a number is written among its row's bytes.
enum NumberForm : std::uint32_t {
  BYTE_INTEGER = 0,   // a short integer from 0 to 255 in one byte
  INT32_INTEGER = 1,  // a short integer of 32 bits in four bytes
  SHORT_DOUBLE = 2,   // a short double in eight bytes
  TAGGED = 3,         // a kind byte, then eight bytes
};
// Bytes of a number of each form.
constexpr std::array<std::size_t, 4> FORM_BYTES = {1, 4, 8, 9};

// The kind byte of a TAGGED number. SHORT_INTEGER is an integer written short that did not fit 32
// bits, OTHER_INTEGER is one not written short, and OTHER_DOUBLE is a double not written short. A
// short double never needs a tag.
enum TaggedKind : unsigned char {
  SHORT_INTEGER = 0,
  OTHER_INTEGER = 1,
  OTHER_DOUBLE = 2,
};

// 3 + 12 × 9 = 111 bytes. A block reserves 256 × 111 = 28416 bytes, which fits the 16-bit
// numbersEnd offsets.
constexpr std::size_t MAX_ROW_BYTES =
    HEADER_BYTES + PriceStoreRows::NUMBER_COUNT * FORM_BYTES[TAGGED];

// The bytes of the four numbers whose forms a header byte holds.
constexpr std::array<std::uint8_t, 256> FOUR_NUMBERS_BYTES = [] {
  // Example: the header byte 0b00011011 holds forms 3, 2, 1 and 0 from the lowest bits, for 9 + 8
  // + 4 + 1 = 22 bytes.
  std::array<std::uint8_t, 256> bytes{};
  for (std::size_t forms = 0; forms < bytes.size(); ++forms) {
    std::size_t sum = 0;
    for (std::size_t number = 0; number < 4; ++number) {
      sum += FORM_BYTES[(forms >> (2 * number)) & 3u];
    }
    bytes[forms] = static_cast<std::uint8_t>(sum);
  }
  return bytes;
}();

// The set bits of `bits`, without the library call that a build for any x86-64 makes of
// std::popcount.
std::size_t countBits(std::uint64_t bits) {
  // These steps count bits in pairs, then nibbles, then bytes; the multiply sums every byte's
  // count into the top byte. Example: 0b1011 gives 3.
  bits = bits - ((bits >> 1) & 0x5555555555555555u);
  bits = (bits & 0x3333333333333333u) + ((bits >> 2) & 0x3333333333333333u);
  bits = (bits + (bits >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
  return static_cast<std::size_t>((bits * 0x0101010101010101u) >> 56);
}

// Writes the number in its smallest form at `out`; gives the form and advances `out`.
std::uint32_t writeNumber(const SqlValue& value, bool shortNumber, char*& out) {
  // Examples: the short integer 7 takes one byte (BYTE_INTEGER), and a short -3 takes four
  // (INT32_INTEGER). A short 5000000000 is TAGGED with SHORT_INTEGER, and a non-short 7 is TAGGED
  // with OTHER_INTEGER, so that isShortNumber can tell the two apart later.
  std::uint64_t bits = 0;
  unsigned char kind = OTHER_DOUBLE;
  if (const auto* integer = std::get_if<std::int64_t>(&value)) {
    if (shortNumber && *integer >= 0 && *integer <= 255) {
      *out++ = static_cast<char>(static_cast<unsigned char>(*integer));
      return BYTE_INTEGER;
    }
    if (shortNumber && *integer >= std::numeric_limits<std::int32_t>::min() &&
        *integer <= std::numeric_limits<std::int32_t>::max()) {
      const auto narrow = static_cast<std::int32_t>(*integer);
      std::memcpy(out, &narrow, sizeof(narrow));
      out += sizeof(narrow);
      return INT32_INTEGER;
    }
    bits = static_cast<std::uint64_t>(*integer);
    kind = shortNumber ? SHORT_INTEGER : OTHER_INTEGER;
  } else {
    bits = std::bit_cast<std::uint64_t>(std::get<double>(value));
    if (shortNumber) {
      std::memcpy(out, &bits, sizeof(bits));
      out += sizeof(bits);
      return SHORT_DOUBLE;
    }
  }
  *out++ = static_cast<char>(kind);
  std::memcpy(out, &bits, sizeof(bits));
  out += sizeof(bits);
  return TAGGED;
}

// A number of a row's encoded numbers: its form and its bytes.
struct EncodedNumber {
  std::uint32_t form = 0;
  const char* bytes = nullptr;
};

// Skips the whole header bytes before the number's own byte by table lookup. It then sums the
// forms of the numbers before it in the same byte.
EncodedNumber encodedNumber(std::string_view numbers, std::size_t index) {
  const auto* header = reinterpret_cast<const unsigned char*>(numbers.data());
  const std::size_t byte = index / 4;
  const std::size_t within = index % 4;
  std::size_t offset = HEADER_BYTES;
  for (std::size_t before = 0; before < byte; ++before) {
    offset += FOUR_NUMBERS_BYTES[header[before]];
  }
  // The numbers before it in its byte; the forms left out count as one byte each.
  const unsigned sameByte = header[byte] & ((1u << (2 * within)) - 1);
  // Masking zeroes the forms from this number on, and the table counts each zero form as one byte.
  // Subtracting 4 - within removes those. Example: for index 5 whose neighbour 4 is SHORT_DOUBLE,
  // the table gives 8 + 1 + 1 + 1 = 11, and 11 - 3 = 8.
  offset += FOUR_NUMBERS_BYTES[sameByte] - (4 - within);
  return {(static_cast<std::uint32_t>(header[byte]) >> (2 * within)) & 3u, numbers.data() + offset};
}

template <typename Number>
Number readBytes(const char* bytes) {
  Number number;
  std::memcpy(&number, bytes, sizeof(number));
  return number;
}

// A tagged number keeps its kind in its first byte. Both integer kinds read back as int64.
SqlValue numberValue(const EncodedNumber& number) {
  switch (number.form) {
    case BYTE_INTEGER:
      return std::int64_t{static_cast<unsigned char>(*number.bytes)};
    case INT32_INTEGER:
      return std::int64_t{readBytes<std::int32_t>(number.bytes)};
    case SHORT_DOUBLE:
      return readBytes<double>(number.bytes);
    default:
      if (static_cast<unsigned char>(*number.bytes) == OTHER_DOUBLE) {
        return readBytes<double>(number.bytes + 1);
      }
      return readBytes<std::int64_t>(number.bytes + 1);
  }
}

}  // namespace

// Reserving each chunk's capacity before appending keeps roomFor's choices the same in the copy.
// m_current is copied too, so the next append lands in the same chunk.
ChunkedBytes::ChunkedBytes(const ChunkedBytes& other_IN) : m_current(other_IN.m_current) {
  m_chunks.reserve(other_IN.m_chunks.size());
  for (const std::string& chunk : other_IN.m_chunks) {
    m_chunks.emplace_back().reserve(chunk.capacity());
    m_chunks.back().append(chunk);
  }
}

ChunkedBytes& ChunkedBytes::operator=(const ChunkedBytes& other_IN) {
  if (this != &other_IN) {
    *this = ChunkedBytes(other_IN);
  }
  return *this;
}

ChunkedBytes::Place ChunkedBytes::roomFor(std::size_t size_IN) {
  // When the current chunk lacks spare capacity, roomFor moves to the next chunk. It reuses a
  // chunk left after clear() when that chunk is large enough, or else inserts a fresh one at that
  // index, ahead of any smaller reused chunks. Example: next = 2 reserves 64 KiB, and a 100 KiB
  // piece there gets 100 KiB.
  if (m_chunks.empty() || m_chunks[m_current].capacity() - m_chunks[m_current].size() < size_IN) {
    const std::size_t next = m_chunks.empty() ? 0 : m_current + 1;
    if (next == m_chunks.size() || m_chunks[next].capacity() < size_IN) {
      std::string chunk;
      chunk.reserve(std::max(size_IN, std::min(LARGEST_CHUNK_BYTES, FIRST_CHUNK_BYTES << std::min(
                                                                        next, CHUNK_DOUBLINGS))));
      mapRoomAhead(chunk);
      m_chunks.insert(m_chunks.begin() + static_cast<std::ptrdiff_t>(next), std::move(chunk));
    }
    m_current = next;
  }
  // Nothing is appended yet. The following keep() calls land here as long as they fit the room
  // made.
  return {checkedOffset(m_current), checkedOffset(m_chunks[m_current].size())};
}

ChunkedBytes::Place ChunkedBytes::keep(std::string_view bytes_IN) {
  const Place place = roomFor(bytes_IN.size());
  m_chunks[m_current].append(bytes_IN);
  return place;
}

// Capacities survive, so later roomFor calls reuse the chunks in order before making new ones.
void ChunkedBytes::clear() {
  for (std::string& chunk : m_chunks) {
    chunk.clear();
  }
  m_current = 0;
}

void PriceStoreRows::clear() {
  m_blocks.clear();
  m_size = 0;
  m_numbers.clear();
  m_texts.clear();
  m_runSymbols.clear();
  m_otherDates.clear();
}

void PriceStoreRows::append(const PriceRow& row_IN) {
  static_assert(BLOCK_ROWS * MAX_ROW_BYTES <= std::numeric_limits<std::uint16_t>::max());
  // Slot 0 opens a new block, whose numbers room is reserved for 256 worst-case rows at once. That
  // room keeps every row of the block contiguous after block.numbers.
  const std::size_t slot = m_size % BLOCK_ROWS;
  if (slot == 0) {
    Block& block = m_blocks.emplace_back();
    block.numbers = m_numbers.roomFor(BLOCK_ROWS * MAX_ROW_BYTES);
  }
  Block& block = m_blocks.back();
  // Every 64 rows, the count of runs begun so far is recorded, so that symbol() only counts bits
  // within one word.
  if (slot % 64 == 0) {
    block.runsBefore[slot / 64] = checkedOffset(m_runSymbols.size());
  }
  // Only adjacent rows share a run. A symbol that comes back after another one starts a new run
  // and is kept again.
  if (m_size == 0 || text(m_runSymbols.back()) != row_IN.symbol) {
    const std::uint32_t size = checkedOffset(row_IN.symbol.size());
    m_runSymbols.push_back({m_texts.keep(row_IN.symbol), size});
    block.runStarts[slot / 64] |= std::uint64_t{1} << (slot % 64);
  }
  // Dates that isoDigitsKey turns into a key are stored as it. Other date texts are kept, and
  // their index is tagged with OTHER_DATE, so the index must stay below 2^31.
  if (const std::optional<std::uint32_t> key = isoDigitsKey(row_IN.date)) {
    block.dates[slot] = *key;
  } else {
    const std::uint32_t index = checkedOffset(m_otherDates.size());
    const std::uint32_t size = checkedOffset(row_IN.date.size());
    if (index >= OTHER_DATE) {
      throw std::length_error("Price cache too large for the store");
    }
    m_otherDates.push_back({m_texts.keep(row_IN.date), size});
    block.dates[slot] = OTHER_DATE | index;
  }

  // The order matches price columns 2 to 13.
  const std::array<const std::string*, NUMBER_COUNT> fields = {
      &row_IN.open,    &row_IN.high,     &row_IN.low,      &row_IN.close,
      &row_IN.volume,  &row_IN.dividend, &row_IN.split,    &row_IN.adjopen,
      &row_IN.adjhigh, &row_IN.adjlow,   &row_IN.adjclose, &row_IN.adjvolume};
  std::array<char, MAX_ROW_BYTES> encoded;
  char* out = encoded.data() + HEADER_BYTES;
  std::uint32_t forms = 0;
  bool storable = true;
  // Stops at the first field that is no number. Bytes already written to `encoded` are then
  // dropped.
  for (std::size_t i = 0; i < NUMBER_COUNT && storable; ++i) {
    std::optional<SqlValue> number;
    bool shortNumber = false;
    if (std::optional<PlainLiteral> plain = plainLiteral(*fields[i])) {
      number = plain->value;
      // Only plain literals can be short, when their decimals are within MAX_SHORT_DECIMALS; other
      // literals never are.
      shortNumber = plain->decimals <= MAX_SHORT_DECIMALS;
    } else {
      number = otherLiteralValue(*fields[i]);
    }
    if (!number) {
      storable = false;
    } else {
      const std::uint32_t form = writeNumber(*number, shortNumber, out);
      forms |= form << (2 * i);
    }
  }
  // An unstorable row ends where it starts, giving an empty slice, which storable() tests. A
  // storable row always takes at least 3 + 12 = 15 bytes.
  const std::uint16_t start = slot == 0 ? 0 : block.numbersEnd[slot - 1];
  block.numbersEnd[slot] = start;
  if (storable) {
    // Three header bytes hold 24 bits, two for each of the twelve numbers.
    encoded[0] = static_cast<char>(forms & 0xFFu);
    encoded[1] = static_cast<char>((forms >> 8) & 0xFFu);
    encoded[2] = static_cast<char>((forms >> 16) & 0xFFu);
    const auto used = static_cast<std::size_t>(out - encoded.data());
    m_numbers.keep({encoded.data(), used});
    block.numbersEnd[slot] = static_cast<std::uint16_t>(start + used);
  }
  ++m_size;
}

std::string_view PriceStoreRows::text(const KeptText& text_IN) const {
  return {m_texts.at(text_IN.place), text_IN.size};
}

// A row's bytes run from the previous row's end to its own, both counted from the block's Place.
std::string_view PriceStoreRows::numbers(std::size_t row_IN) const {
  const Block& block = m_blocks[row_IN / BLOCK_ROWS];
  const std::size_t slot = row_IN % BLOCK_ROWS;
  const std::size_t start = slot == 0 ? 0 : block.numbersEnd[slot - 1];
  return {m_numbers.at(block.numbers) + start, block.numbersEnd[slot] - start};
}

bool PriceStoreRows::storable(std::size_t row_IN) const {
  return !numbers(row_IN).empty();
}

std::string_view PriceStoreRows::symbol(std::size_t row_IN) const {
  const Block& block = m_blocks[row_IN / BLOCK_ROWS];
  const std::size_t slot = row_IN % BLOCK_ROWS;
  // The mask keeps bits 0 through the row's own. Example: for slot 70 it keeps rows 64 to 70 of
  // word 1, and runs = runsBefore[1] plus the set bits among them. The row belongs to the runs-th
  // run, which is never zero because the first row always starts one.
  const std::uint64_t through = ~std::uint64_t{0} >> (63 - slot % 64);
  const std::size_t runs =
      block.runsBefore[slot / 64] + countBits(block.runStarts[slot / 64] & through);
  return text(m_runSymbols[runs - 1]);
}

std::string_view PriceStoreRows::date(std::size_t row_IN, DateRoom& room_IN) const {
  const std::uint32_t date = m_blocks[row_IN / BLOCK_ROWS].dates[row_IN % BLOCK_ROWS];
  if ((date & OTHER_DATE) != 0) {
    return text(m_otherDates[date & ~OTHER_DATE]);
  }
  // The returned view points into room_IN, so it lasts only until that room is written again.
  writeIsoDigitsKey(date, room_IN.data());
  return {room_IN.data(), room_IN.size()};
}

SqlValue PriceStoreRows::number(std::size_t row_IN, std::size_t field_IN) const {
  const std::string_view encoded = numbers(row_IN);
  if (encoded.empty()) {
    // An unstorable row reads as zeros rather than failing.
    return 0.0;
  }
  return numberValue(encodedNumber(encoded, field_IN - 2));
}

// Walks the forms in sequence, instead of summing offsets again for each field as number() does.
void PriceStoreRows::readNumbers(std::size_t row_IN,
                                 std::array<SqlValue, NUMBER_COUNT>& numbers_OUT) const {
  const std::string_view encoded = numbers(row_IN);
  if (encoded.empty()) {
    numbers_OUT.fill(0.0);
    return;
  }
  const auto* header = reinterpret_cast<const unsigned char*>(encoded.data());
  const char* bytes = encoded.data() + HEADER_BYTES;
  for (std::size_t i = 0; i < NUMBER_COUNT; ++i) {
    const std::uint32_t form = (static_cast<std::uint32_t>(header[i / 4]) >> (2 * (i % 4))) & 3u;
    numbers_OUT[i] = numberValue({form, bytes});
    bytes += FORM_BYTES[form];
  }
}

bool PriceStoreRows::isShortNumber(std::size_t row_IN, std::size_t field_IN) const {
  const std::string_view encoded = numbers(row_IN);
  if (encoded.empty()) {
    return false;
  }
  const EncodedNumber number = encodedNumber(encoded, field_IN - 2);
  // Untagged forms are written only for short numbers. A tagged one is short only with the
  // SHORT_INTEGER kind.
  return number.form != TAGGED || static_cast<unsigned char>(*number.bytes) == SHORT_INTEGER;
}

bool PriceStoreRows::storedTextsHoldNul() const {
  DateRoom room;
  // Only storable rows are checked, since only they reach the store.
  for (std::size_t row = 0; row < m_size; ++row) {
    if (storable(row) && (symbol(row).find('\0') != std::string_view::npos ||
                          date(row, room).find('\0') != std::string_view::npos)) {
      return true;
    }
  }
  return false;
}

PriceStoreRows readPriceStoreRows(std::string_view text_IN) {
  PriceStoreRows rows;
  CsvReader<PriceRow> reader(text_IN);
  PriceRow row;
  // Each line goes through append. A malformed line throws out of next(), and the rows kept so far
  // are dropped with `rows`.
  while (reader.next(row)) {
    rows.append(row);
  }
  return rows;
}

PriceStoreRows readPriceStoreFile(const std::string& path_IN) {
  PriceStoreRows rows;
  CsvFileReader<PriceRow> reader(path_IN);
  PriceRow row;
  while (reader.next(row)) {
    rows.append(row);
  }
  return rows;
}

}  // namespace velmora

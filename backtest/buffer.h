#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "math/matrix.h"

namespace velmora {

// Status of the name-keyed ledger operations.
enum class CheckKey_t : std::int32_t {
  Ok = 0,
  NotTracked = 1,
  AlreadyTracked = 2,
};

// The account's own ledger rows ("Cash", "Deposit", "Dividend"), as opposed to held symbols.
inline bool isAccountEntity(std::string_view name) {
  return name == "Cash" || name == "Deposit" || name == "Dividend";
}

// Ledger of named quantities (one row each, in tracking order) against epochs (one column
// each, oldest first). A new epoch carries every value forward; only the newest one changes.
class Buffer {
 public:
  Buffer();
  virtual ~Buffer() = default;

  // Adds delta to the entity's value in the newest epoch.
  virtual CheckKey_t Adjust(const std::string& sym, double delta);
  // Number of epochs.
  virtual std::uint64_t Epoch() const;
  // Tracked names in row order.
  virtual std::vector<std::string> Entities() const;
  virtual CheckKey_t Exists(const std::string& sym) const;
  // Timestamp of epoch i_IN; OutOfRangeError past the last epoch.
  virtual std::uint64_t GetTimestamp(std::uint64_t i_IN) const;
  // Values of count epochs from startEpoch on (count 0: through the newest), cut at the newest;
  // empty for an untracked name or a start past the end. NaN before the entity was tracked.
  virtual std::vector<double> History(const std::string& sym, std::uint64_t startEpoch,
                                      std::uint64_t count) const;
  // Value in the newest epoch; 0.0 for an untracked name.
  virtual double Level(const std::string& sym) const;
  // Opens a new epoch holding the previous epoch's values (0.0 in the first one).
  virtual void Step(std::uint64_t timestamp);
  // Adds a row at 0.0 in the newest epoch, opening epoch 0 at timestamp 0 when there is none.
  virtual CheckKey_t Track(const std::string& sym);

  // Direct reads for callers that walk many cells: the tracked names in row order (as
  // Entities, without a copy), the row of a name, and one cell.
  const std::vector<std::string>& Names() const { return m_names; }
  std::optional<std::uint64_t> Row(const std::string& sym) const;
  // Value of a row in an epoch; both must exist.
  double Value(std::uint64_t row, std::uint64_t epoch) const { return m_matrix(row, epoch); }

 private:
  Matrix m_matrix;
  std::map<std::string, std::uint64_t> m_registry;
  std::vector<std::uint64_t> m_timestamps;
  std::vector<std::string> m_names;  // by row
};

// Debugging aid: a heading and each entity's newest value on standard output.
void printBuffer(const Buffer& buffer_IN);

}  // namespace velmora

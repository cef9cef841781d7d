#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/frame.h"

namespace velmora {

// Combines the price cache texts of several sources into one list of bars per symbol. The
// first text fills the merger; a later text's bar of a held symbol and date is averaged into
// the held bar, any other bar is added.
class DataMerger {
 public:
  // Merges `newCsv` from source `pipelineName_IN`; returns the price cache text of everything
  // held and the merge log (one "SYMBOL,YYYYMMDD" line per merged bar). Throws at a row that
  // does not read; the rows before it stay merged.
  std::pair<std::string, std::string> MergeCSV(std::string_view newCsv,
                                               std::string_view pipelineName_IN);

  // `a` with open, high, low, close and volume averaged with `b`; adjclose and dividend too
  // when `b` comes from "yahoo" or "yahoo_manual".
  static Frame MergeFrame(const Frame& a, const Frame& b, std::string_view pipelineName);

  // The price cache text of every held bar, symbol after symbol in ascending order.
  std::string FinalCSV() const;

 private:
  void LoadFirst(std::string_view newCsv);
  std::string MergeInto(std::string_view newCsv, std::string_view pipelineName_IN);

  std::map<std::string, std::vector<Frame>, std::less<>> m_framesBySymbol;
};

}  // namespace velmora

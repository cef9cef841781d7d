#pragma once

#include <string>

#include "platform/common.h"
#include "platform/json.h"

namespace velmora {

// A market-data source: one symbol's history from one source, in three stages.
class BasePipeline {
 public:
  virtual ~BasePipeline() = default;

  // Downloads the source's raw data and stores it as the raw file.
  virtual void fetch() = 0;
  // Reads the raw data into the pipeline's rows.
  virtual void parse() = 0;
  // Builds the per-symbol JSON, writes its CSV form to the parse path and returns the symbol
  // followed by the first and last dates; the empty text when there was nothing to build.
  virtual std::string process() = 0;
  virtual std::string symbol() const = 0;
  // A copy of the per-symbol JSON built by process(); null before that.
  virtual Json json() const = 0;
  virtual Logger_t logger() const = 0;
  // The source name.
  virtual std::string name() const = 0;
};

}  // namespace velmora

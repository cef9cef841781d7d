#pragma once

#include <optional>
#include <string>
#include <utility>

#include "platform/common.h"
#include "platform/json.h"
#include "platform/serializer.h"

namespace velmora {

// Why a source failed: the stage ("fetch", "parse", "process", "serialize" or "merge") and the
// reason, as printed.
struct StageFailure {
  std::string stage;
  std::string reason;
  bool operator==(const StageFailure&) const = default;
};

// Notes a failure in `first` unless an earlier one is noted there already.
inline void keepFirstFailure(std::optional<StageFailure>& first, std::string stage,
                             std::string reason) {
  if (!first) {
    first = StageFailure{std::move(stage), std::move(reason)};
  }
}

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
  // The CSV form of json() as Serialize gives it with logger(), its log line included. A
  // pipeline may make it without building the document.
  virtual std::string csv() const { return Serialize<Output_t::csv>(json(), logger()); }
  virtual Logger_t logger() const = 0;
  // The source name.
  virtual std::string name() const = 0;
  // The first failure that a stage handled itself (and printed) since construction: a failed
  // transfer, a status page, a body that is not the document, a parse stopped part-way, a
  // missing folder. Nothing when no stage failed so far; failures that leave a stage as
  // exceptions are not recorded here.
  virtual std::optional<StageFailure> failure() const = 0;
};

}  // namespace velmora

// The profile document on arbitrary bytes: the load and every getter fail only with the
// system's own error types, and a failed load keeps the previous document.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/json.h"
#include "profile/ssot.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

// Runs one getter; the documented errors are the system's runtime and out-of-range errors.
template <typename Getter>
void tolerate(Getter&& getter) {
  // Any other exception leaves the fuzz entry and is reported as a crash, so each getter may throw
  // only std::runtime_error, std::out_of_range or a type derived from them.
  try {
    getter();
  } catch (const std::runtime_error&) {
  } catch (const std::out_of_range&) {
  }
}

void callEveryGetter(const velmora::SSOTProfile& profile) {
  tolerate([&] { profile.InitialDeposit(); });
  for (const std::string_view key : {"backtest_begin", "backtest_end"}) {
    tolerate([&] { profile.DateOf(key); });
  }
  tolerate([&] { profile.BenchmarkSymbol(); });
  tolerate([&] { profile.ScheduleType(); });
  tolerate([&] { profile.ScheduleSymbols(); });
  tolerate([&] { profile.ScheduleValues(); });
  tolerate([&] { profile.ScheduleDates(); });
  tolerate([&] { profile.QUORLParameters(); });
  tolerate([&] { profile.RebalanceInterval("quorl_parameters"); });
  tolerate([&] { profile.CollectSymbols(); });
  tolerate([&] { profile.Port(); });
  tolerate([&] { profile.DeltaFetchEnabled(); });
  for (const std::string_view section : {"quorl_parameters", "portfolio_schedule", "ssot"}) {
    tolerate([&] { profile.AssetNames(section); });
    tolerate([&] { profile.AssetRatios(section); });
  }
  // ComputeMissingRanges is static; it is fed the loaded data and a fixed reference date rather
  // than the current one.
  tolerate([&] {
    const velmora::SSOTData data = profile.GetSSOTData();
    velmora::SSOTProfile::ComputeMissingRanges(data, velmora::ParseISODate("2024-01-01"));
  });
  tolerate([&] { profile.toJsonPretty(); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = velmora::fuzz::asText(data, size);
  // The raw bytes also go straight to the CSV array and ISO date parsers, which may fail only the
  // same two ways.
  tolerate([&] { velmora::ParseCSVArray<std::string>(text); });
  tolerate([&] { velmora::ParseCSVArray<double>(text); });
  tolerate([&] { velmora::ParseISODate(text); });

  static const std::string PROFILE_FILE = "profile_fuzz.json";
  // The file is truncated on every run, so no tail of an earlier, longer input remains in it.
  std::ofstream(PROFILE_FILE, std::ios::binary | std::ios::trunc).write(text.data(), text.size());
  velmora::SSOTProfile profile;
  // A marker document tells the earlier state apart from a default profile, so a load that resets
  // the document before failing is caught by the comparison below.
  profile.profileJson = velmora::Json{{"kept", true}};
  const velmora::SSOTProfile before = profile;
  try {
    profile.LoadFromFile(PROFILE_FILE);
  } catch (const std::exception&) {
    velmora::fuzz::check(profile == before, "a failed load changed the document");
    return 0;
  }
  callEveryGetter(profile);
  return 0;
}

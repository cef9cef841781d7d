// The rerun and the first portfolio answer of an uploaded workspace through the real server,
// beside the same job done by the numpy and pandas peer (bench/numpy_rerun_peer.py) on the same
// files in the same run: generated weekday caches of 50 symbols over 10 years and of 500 symbols
// over 10 and 20 years, a schedule that buys every symbol on the first day and sells part of
// every tenth one half way, buy-and-hold of the first symbol and the fixed-list score run over
// four. Reports both times, their ratio and the final values each shows, and the same for a
// plain C++ loop doing the job on prices in arrays (bench/plain_rerun_loop.h). bench/rerun_peer.sh
// installs the peer's Debian packages and runs this program.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>

#include "bench/generated_price_cache.h"
#include "bench/plain_rerun_loop.h"
#include "bench/process_figures.h"
#include "bench/python_peer.h"
#include "bench/running_server.h"
#include "bench/view_clients.h"
#include "platform/files.h"
#include "platform/json.h"
#include "runtime/context_profiles.h"
#include "tests/support/http_client.h"

namespace {

using velmora::Json;
using velmora::testing::HttpConnection;
using velmora::testing::HttpReply;
using Clock = std::chrono::steady_clock;

constexpr int TRADING_DAYS_PER_YEAR = 261;
constexpr auto ANSWER_TIME_LIMIT = std::chrono::minutes(10);

std::string symbolName(int s) {
  return "SYM" + std::to_string(s);
}

// The last day of the generated cache: weekdays from 2010-01-04 (a Monday) on.
velmora::Date lastTradingDay(int days) {
  const int weeks = (days - 1) / 5;
  return velmora::addDays(velmora::makeDate(2010, 1, 4), weeks * 7 + (days - 1) % 5);
}

std::string profileText(int symbols, int days) {
  Json profile = velmora::parseJson(velmora::DEFAULT_CONTEXT_PROFILE);
  const velmora::Date last = lastTradingDay(days);
  const velmora::Date half = lastTradingDay(days / 2);
  profile["backtest_begin"] = "2010-01-04";
  profile["backtest_end"] = velmora::toIsoString(last);
  profile["benchmark"] = symbolName(0);
  profile["initial_deposit"] = 10.0 * symbols * (60 + symbols) * 4;
  std::string buys;
  std::string sells;
  for (int s = 0; s < symbols; ++s) {
    buys += (s == 0 ? "" : ",") + symbolName(s) + ",10";
    if (s % 10 == 0) {
      sells += (s == 0 ? "" : ",") + symbolName(s) + ",-5";
    }
  }
  profile["portfolio_schedule"]["asset_schedule"] =
      Json::array({Json{{"assets", buys}, {"date", "2010-01-04"}},
                   Json{{"assets", sells}, {"date", velmora::toIsoString(half)}}});
  profile["quorl_parameters"]["assets"] =
      symbolName(0) + "," + symbolName(1) + "," + symbolName(2) + "," + symbolName(3);
  profile["quorl_parameters"]["universe_mode"] = "fixed";
  return profile.dump(2);
}

std::string registerUser(const std::string& user) {
  return velmora::bench::registeredCookie(user, "peer bench");
}

// The last number of the "values" array of the answer's member `key`.
double lastValueOf(const std::string& answer, const std::string& key) {
  const std::size_t member = answer.find("\"" + key + "\":{");
  const std::size_t values = answer.find("\"values\":[", member);
  const std::size_t end = answer.find(']', values);
  if (member == std::string::npos || values == std::string::npos || end == std::string::npos) {
    return std::nan("");
  }
  const std::size_t comma = answer.rfind(',', end);
  const std::size_t from = comma == std::string::npos || comma < values ? values + 10 : comma + 1;
  return std::stod(answer.substr(from, end - from));
}

using velmora::bench::processMegabytes;
using velmora::bench::ProcessUse;
using velmora::bench::processUse;

// The measured runs; throws on a failure, which stops the server as the stack unwinds.
void measureRerunAndFirstAnswer(benchmark::State& state) {
  const int symbols = static_cast<int>(state.range(0));
  const int days = static_cast<int>(state.range(1)) * TRADING_DAYS_PER_YEAR;
  const velmora::bench::BenchFolder folder;
  const std::string cacheFile = folder.file("user_context.csv");
  const std::string profileFile = folder.file("user_context_meta.json");
  const std::string cache = velmora::bench::generatedPriceCache(symbols, days);
  const std::string profile = profileText(symbols, days);
  velmora::writeWholeFile(cacheFile, cache);
  velmora::writeWholeFile(profileFile, profile);
  const std::string body = velmora::testing::multipartBody(
      {{"ssotJson", profile, "user_context_meta.json"}, {"ssotCsv", cache, "user_context.csv"}});

  velmora::bench::RunningServer server;
  const std::string cookie = registerUser("peer");
  for (auto _ : state) {
    HttpConnection connection;
    const ProcessUse before = processUse(server.pid());
    const auto started = Clock::now();
    connection.send("POST", "/app/upload_user_context",
                    {velmora::testing::multipartContentType().front(), {"Cookie", cookie}}, body);
    const std::optional<HttpReply> upload = connection.receive(ANSWER_TIME_LIMIT);
    const auto rerun = Clock::now();
    const ProcessUse afterRerun = processUse(server.pid());
    connection.send("GET", "/app/portfolio", {{"Cookie", cookie}});
    const std::optional<HttpReply> answer = connection.receive(ANSWER_TIME_LIMIT);
    const auto answered = Clock::now();
    const ProcessUse afterAnswer = processUse(server.pid());
    if (!upload || upload->status != 200 || !answer || answer->status != 200) {
      state.SkipWithError("the upload or the portfolio answer failed");
      return;
    }
    // The same answer again, now kept: what sending and receiving its bytes costs.
    const auto again = Clock::now();
    connection.send("GET", "/app/portfolio", {{"Cookie", cookie}});
    const std::optional<HttpReply> kept = connection.receive(ANSWER_TIME_LIMIT);
    const auto keptAnswered = Clock::now();
    if (!kept || kept->body != answer->body) {
      state.SkipWithError("the kept portfolio answer differs");
      return;
    }
    state.counters["server_cpu_rerun_s"] = afterRerun.cpuSeconds - before.cpuSeconds;
    state.counters["server_cpu_answer_s"] = afterAnswer.cpuSeconds - afterRerun.cpuSeconds;
    state.counters["server_faults_rerun"] = afterRerun.minorFaults - before.minorFaults;
    state.counters["server_faults_answer"] = afterAnswer.minorFaults - afterRerun.minorFaults;
    state.counters["ours_kept_answer_s"] =
        std::chrono::duration<double>(keptAnswered - again).count();
    const double ours = std::chrono::duration<double>(answered - started).count();
    state.SetIterationTime(ours);
    state.counters["ours_s"] = ours;
    state.counters["ours_rerun_s"] = std::chrono::duration<double>(rerun - started).count();
    state.counters["ours_answer_s"] = std::chrono::duration<double>(answered - rerun).count();
    state.counters["answer_bytes"] = static_cast<double>(answer->body.size());
    state.counters["ours_close"] = lastValueOf(answer->body, "close");
    state.counters["ours_pct_benchmark"] = lastValueOf(answer->body, "percentage_benchmark");
    state.counters["ours_pct_rebalance"] = lastValueOf(answer->body, "percentage_rebalance");
    state.counters["server_rss_mb"] = processMegabytes(server.pid(), "VmRSS");
    state.counters["server_peak_rss_mb"] = processMegabytes(server.pid(), "VmHWM");
  }
  velmora::bench::PeerOutput peer = velmora::bench::runPythonPeer(
      velmora::bench::peerScript("numpy_rerun_peer.py"), {cacheFile, profileFile});
  state.counters["numpy_s"] = peer.values["seconds"];
  state.counters["numpy_wall_s"] = peer.wallSeconds;
  state.counters["numpy_answer_bytes"] = peer.values["answer_bytes"];
  state.counters["numpy_close"] = peer.values["close"];
  state.counters["numpy_pct_benchmark"] = peer.values["percentage_benchmark"];
  state.counters["numpy_pct_rebalance"] = peer.values["percentage_rebalance"];
  state.counters["ratio_ours_to_numpy"] = state.counters["ours_s"] / peer.values["seconds"];

  std::string plainAnswer;
  const auto plainStarted = Clock::now();
  const velmora::bench::PlainRun plain =
      velmora::bench::plainRerunAndAnswer(cacheFile, profileFile, plainAnswer);
  const double plainSeconds = std::chrono::duration<double>(Clock::now() - plainStarted).count();
  state.counters["plain_s"] = plainSeconds;
  state.counters["plain_answer_bytes"] = plain.answerBytes;
  state.counters["plain_close"] = plain.close;
  state.counters["plain_pct_benchmark"] = plain.percentageBenchmark;
  state.counters["plain_pct_rebalance"] = plain.percentageRebalance;
  state.counters["ratio_ours_to_plain"] = state.counters["ours_s"] / plainSeconds;
  // Cents between our close equity and each reference's.
  state.counters["close_gap_numpy_cents"] =
      std::round(std::fabs(state.counters["ours_close"] - peer.values["close"]) * 100);
  state.counters["close_gap_plain_cents"] =
      std::round(std::fabs(state.counters["ours_close"] - plain.close) * 100);
}

void RerunAndFirstPortfolioAnswer(benchmark::State& state) {
  if (!velmora::bench::pythonPeerAvailable()) {
    state.SkipWithError("python3 with numpy and pandas is missing: run bench/rerun_peer.sh");
    return;
  }
  try {
    measureRerunAndFirstAnswer(state);
  } catch (const std::exception& error) {
    state.SkipWithError(error.what());
  }
}

BENCHMARK(RerunAndFirstPortfolioAnswer)
    ->Args({50, 10})
    ->Args({500, 10})
    ->Args({500, 20})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace

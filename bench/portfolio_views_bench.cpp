// GET "/app/portfolio" and GET "/app/correlation" through the route methods, on a freshly
// registered workspace (500 synthetic days) and on an uploaded workspace of 50 symbols over ten
// years whose schedule holds 10 of them: the first answer after a run (built) beside the answer
// kept from an earlier request. Route log lines go to /dev/null while measuring.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>

#include "bench/silenced_stdout.h"
#include "platform/dates.h"
#include "platform/files.h"
#include "platform/json.h"
#include "runtime/context_profiles.h"
#include "runtime/run_answers.h"
#include "runtime/user_context.h"
#include "runtime/user_runtime.h"
#include "web/http/http_exchange.h"
#include "web/http/http_message.h"
#include "web/http/sessions.h"
#include "web/routes/core_interface.h"

namespace {

using velmora::HttpExchange;
using velmora::Json;

constexpr int SYMBOLS = 50;
constexpr int SCHEDULED_SYMBOLS = 10;
constexpr int YEARS = 10;

using velmora::bench::SilencedStdout;

// Pads to two digits, so 7 gives "S07" and 49 gives "S49". The 8-byte buffer holds "S", up to six
// digits and the terminator.
std::string symbolName(int i) {
  char name[8];
  std::snprintf(name, sizeof(name), "S%02d", i);
  return name;
}

// Weekday rows of a fixed-seed random walk per symbol, 2010-01-01 to 2019-12-31.
std::string largePriceCache() {
  // A fixed seed makes every run build the same cache, so timings stay comparable from run to run.
  std::mt19937 generator(20100101u);
  // Each weekday's close is multiplied by one plus a draw with mean 0.0003 and standard deviation
  // 0.012.
  std::normal_distribution<double> step(0.0003, 0.012);
  const velmora::Date first = velmora::makeDate(2010, 1, 1);
  const velmora::Date last = velmora::makeDate(2010 + YEARS - 1, 12, 31);
  std::string csv;
  for (int s = 0; s < SYMBOLS; ++s) {
    const std::string symbol = symbolName(s);
    // The starting closes differ by symbol: S00 starts at 20.0 and S49 at 69.0, before the first
    // step is applied.
    double close = 20.0 + s;
    for (velmora::Date day = first; day <= last; day = velmora::addDays(day, 1)) {
      // c_encoding counts Sunday as 0 and Saturday as 6, so only Monday to Friday get rows.
      const unsigned weekday = std::chrono::weekday(std::chrono::sys_days(day)).c_encoding();
      if (weekday == 0 || weekday == 6) {
        continue;
      }
      // The step comes before the write, so even the first row's close has already moved from its
      // starting value.
      close *= 1.0 + step(generator);
      char line[256];
      // Each row has fourteen fields: symbol, ISO date, then four prices from close (close, +1%,
      // -1%, close) with 1000, 0 and 1, then the same four prices again with 1000.
      std::snprintf(line, sizeof(line),
                    "%s,%s,%.4f,%.4f,%.4f,%.4f,1000,0,1,%.4f,%.4f,%.4f,%.4f,1000\n", symbol.c_str(),
                    velmora::toIsoString(day).c_str(), close, close * 1.01, close * 0.99, close,
                    close, close * 1.01, close * 0.99, close);
      // Ten years hold about 2,609 weekdays, so the cache has roughly 50 × 2,609 ≈ 130,000 rows.
      csv += line;
    }
  }
  return csv;
}

// The default profile over the ten years; the schedule buys 10 symbols on the first day.
std::string largeProfile() {
  // Starting from the default profile means only the fields set below differ from a freshly
  // registered workspace.
  Json profile = velmora::parseJson(velmora::DEFAULT_CONTEXT_PROFILE);
  // This begin date matches the date of the first schedule entry.
  profile["backtest_begin"] = "2010-01-04";
  profile["backtest_end"] = "2019-12-31";
  // S00 is the benchmark, and it is present in the generated cache.
  profile["benchmark"] = symbolName(0);
  std::string buys;
  for (int s = 0; s < SCHEDULED_SYMBOLS; ++s) {
    if (s > 0) {
      buys.push_back(',');
    }
    // Builds "S00,10,S01,10,…,S09,10": symbol and amount pairs joined by commas.
    buys.append(symbolName(s)).append(",10");
  }
  // The second entry names S01 with -5, so the schedule changes partway through the run rather
  // than only on its first day.
  profile["portfolio_schedule"]["asset_schedule"] =
      Json::array({Json{{"assets", buys}, {"date", "2010-01-04"}},
                   Json{{"assets", symbolName(1) + ",-5"}, {"date", "2015-06-01"}}});
  profile["quorl_parameters"]["assets"] =
      symbolName(0) + "," + symbolName(1) + "," + symbolName(2) + "," + symbolName(3);
  // Dumped with an indent of 2; uploadLargeWorkspace writes this text to upload.json.
  return profile.dump(2);
}

// Holds one temporary working folder, one interface and two registered users ("fresh" and
// "large"), all built once through server().
class Server {
 public:
  Server() {
    // mkdtemp rewrites the trailing XXXXXX in place, which is why it is given the writable
    // pattern.data().
    std::string pattern =
        (std::filesystem::temp_directory_path() / "velmora-views-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      throw std::runtime_error("mkdtemp failed");
    }
    m_folder = pattern;
    // Moves into the folder so that relative paths used afterwards resolve inside it. The
    // destructor removes the folder with everything in it.
    std::filesystem::current_path(m_folder);
    SilencedStdout silenced;
    // The interface is created after the directory change, so any relative paths it uses land in
    // the temporary folder.
    m_interface = std::make_unique<velmora::VelmoraCoreInterface>();
    m_freshCookie = registerUser("fresh");
    m_largeCookie = registerUser("large");
    // Must come after registerUser("large"), because the upload sends m_largeCookie.
    uploadLargeWorkspace();
  }
  ~Server() {
    // Steps out of the folder before removing it, so the process is not left in a deleted
    // directory.
    std::filesystem::current_path(std::filesystem::temp_directory_path());
    std::filesystem::remove_all(m_folder);
  }

  const std::string& freshCookie() const { return m_freshCookie; }
  const std::string& largeCookie() const { return m_largeCookie; }

  // Drops the answers the user's workspace keeps, as its next run would.
  void forgetAnswers(const std::string& user) {
    // Swaps the active context's RunAnswers for an empty one, so the next request has no kept
    // answer to reuse.
    velmora::activeContext(m_interface->m_runtime.at(user))->m_runAnswers =
        std::make_shared<velmora::RunAnswers>();
  }

  // Runs one GET route and returns the answer's size.
  template <typename Route>
  std::size_t get(Route route, const std::string& target, const std::string& cookie) {
    HttpExchange exchange(m_sessions, "GET", target, {{"Cookie", cookie}}, "");
    ((*m_interface).*route)(exchange.request(), exchange.response());
    // Any status other than 200 throws. This stops the benchmark instead of timing an error
    // answer.
    if (exchange.response().status() != 200) {
      throw std::runtime_error(target + " answered " +
                               std::to_string(exchange.response().status()));
    }
    // Returns the body size, which the caller reports and passes to DoNotOptimize.
    return exchange.response().body().size();
  }

 private:
  std::string registerUser(const std::string& user) {
    HttpExchange exchange(m_sessions, "POST", "/app/register", {}, "");
    m_interface->postRegister(user, "pw", "", exchange.request(), exchange.response());
    if (exchange.response().status() != 200 || exchange.response().cookies().empty()) {
      throw std::runtime_error("registration of " + user +
                               " failed: " + exchange.response().body());
    }
    const std::string& setCookie = exchange.response().cookies().front().second;
    // Keeps the cookie up to its first ';', so "name=value; Path=/" becomes "name=value", the form
    // a Cookie header sends.
    return setCookie.substr(0, setCookie.find(';'));
  }

  void uploadLargeWorkspace() {
    velmora::writeWholeFile(m_folder + "/upload.json", largeProfile());
    velmora::writeWholeFile(m_folder + "/upload.csv", largePriceCache());
    HttpExchange exchange(m_sessions, "POST", "/app/upload_user_context",
                          {{"Cookie", m_largeCookie}}, "");
    // The files go by path under the form fields ssotJson and ssotCsv; the folder already holds
    // them from the two writes above.
    exchange.request().addUploadedFile({"ssotJson", "meta.json", m_folder + "/upload.json"});
    exchange.request().addUploadedFile({"ssotCsv", "cache.csv", m_folder + "/upload.csv"});
    m_interface->postUploadUserContext(exchange.request(), exchange.response());
    if (exchange.response().status() != 200) {
      throw std::runtime_error("upload failed: " + exchange.response().body());
    }
  }

  std::string m_folder;
  velmora::SessionStore m_sessions;
  std::unique_ptr<velmora::VelmoraCoreInterface> m_interface;
  std::string m_freshCookie;
  std::string m_largeCookie;
};

// A function-local static: the first benchmark to run pays for the setup, and the later ones share
// it. It is destroyed at exit, which deletes the folder.
Server& server() {
  static Server instance;
  return instance;
}

// Whether each request finds the answer kept from an earlier one, or builds it first.
enum class Answer { Built, Kept };

template <typename Route>
void runRoute(benchmark::State& state, Route route, const std::string& target, bool large,
              Answer answer) {
  Server& app = server();
  const std::string& cookie = large ? app.largeCookie() : app.freshCookie();
  // The user name must match the one given to registerUser, since forgetAnswers looks the runtime
  // up by it.
  const std::string user = large ? "large" : "fresh";
  std::size_t bytes = 0;
  {
    SilencedStdout silenced;
    // The untimed warm-up request means Kept finds a stored answer from its first iteration on. It
    // also keeps one-time costs out of Built.
    app.forgetAnswers(user);
    app.get(route, target, cookie);
    for (auto _ : state) {
      if (answer == Answer::Built) {
        // Forgetting happens with the timer paused, so Built times only the request that has to
        // rebuild the answer.
        state.PauseTiming();
        app.forgetAnswers(user);
        state.ResumeTiming();
      }
      bytes = app.get(route, target, cookie);
      benchmark::DoNotOptimize(bytes);
    }
  }
  // Reports the size from the last iteration. It is set after the silenced scope ends.
  state.counters["answer_bytes"] = static_cast<double>(bytes);
}

// Member-function pointers let runRoute call either route through the same Route parameter.
constexpr auto PORTFOLIO = &velmora::VelmoraCoreInterface::getPortfolio;
constexpr auto CORRELATION = &velmora::VelmoraCoreInterface::getCorrelation;

void BM_PortfolioFreshWorkspaceBuilt(benchmark::State& state) {
  runRoute(state, PORTFOLIO, "/app/portfolio", false, Answer::Built);
}
void BM_PortfolioFreshWorkspaceKept(benchmark::State& state) {
  runRoute(state, PORTFOLIO, "/app/portfolio", false, Answer::Kept);
}
void BM_CorrelationFreshWorkspaceBuilt(benchmark::State& state) {
  runRoute(state, CORRELATION, "/app/correlation", false, Answer::Built);
}
void BM_CorrelationFreshWorkspaceKept(benchmark::State& state) {
  runRoute(state, CORRELATION, "/app/correlation", false, Answer::Kept);
}
void BM_PortfolioLargeWorkspaceBuilt(benchmark::State& state) {
  runRoute(state, PORTFOLIO, "/app/portfolio", true, Answer::Built);
}
void BM_PortfolioLargeWorkspaceKept(benchmark::State& state) {
  runRoute(state, PORTFOLIO, "/app/portfolio", true, Answer::Kept);
}
void BM_CorrelationLargeWorkspaceBuilt(benchmark::State& state) {
  runRoute(state, CORRELATION, "/app/correlation", true, Answer::Built);
}
void BM_CorrelationLargeWorkspaceKept(benchmark::State& state) {
  runRoute(state, CORRELATION, "/app/correlation", true, Answer::Kept);
}

BENCHMARK(BM_PortfolioFreshWorkspaceBuilt)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PortfolioFreshWorkspaceKept)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CorrelationFreshWorkspaceBuilt)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CorrelationFreshWorkspaceKept)->Unit(benchmark::kMillisecond);
// Limited to three timed iterations, each of which rebuilds the answer over the ten-year,
// fifty-symbol workspace.
BENCHMARK(BM_PortfolioLargeWorkspaceBuilt)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PortfolioLargeWorkspaceKept)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CorrelationLargeWorkspaceBuilt)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CorrelationLargeWorkspaceKept)->Unit(benchmark::kMillisecond);

}  // namespace

// The server's resident memory under 300 clients on the views, against the allowance of its
// idle figure plus the answers its workspaces keep plus 100 MB. Users with uploaded workspaces
// of generated weekday caches; their answers are built once before the clock starts and their
// size summed, except under the first answers load, whose clients build them and go on until
// each has had its first answer (five minutes at most); their size is summed afterwards. Kinds
// of load: clients that read each answer at once and ask again, clients that read slowly,
// clients that send many requests at once and never read, and slow readers while the
// workspaces rerun. One more client asks for a small view all along and counts how often it is
// answered and how often not within 30 s. Figures: idle_rss_mb, kept_answers_mb, allowance_mb,
// peak_rss_mb (the highest resident size seen while loaded), rss_after_mb, within_allowance and
// clients_closed (connections the server closed).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/generated_price_cache.h"
#include "bench/process_figures.h"
#include "bench/running_server.h"
#include "bench/view_clients.h"
#include "platform/json.h"
#include "runtime/context_profiles.h"
#include "tests/support/http_client.h"

namespace {

using velmora::Json;
using velmora::bench::AnswerReader;
using velmora::bench::viewRequest;
using velmora::testing::HttpConnection;
using velmora::testing::HttpReply;
using Clock = std::chrono::steady_clock;

constexpr int CLIENTS = 300;
constexpr int TRADING_DAYS_PER_YEAR = 261;
constexpr auto LOAD_DURATION = std::chrono::seconds(8);
constexpr auto ANSWER_TIME_LIMIT = std::chrono::minutes(5);
constexpr double ALLOWANCE_MB = 100.0;
// A slow reader takes this much of its answer per turn, one turn every SLOW_TURN.
constexpr std::size_t SLOW_READ_BYTES = 4096;
constexpr auto SLOW_TURN = std::chrono::milliseconds(20);
// Requests a client that never reads sends at once.
constexpr int UNREAD_REQUESTS = 16;
constexpr std::string_view VIEWS[] = {"/app/portfolio", "/app/positions", "/app/correlation",
                                      "/app/watchlist"};

std::string symbolName(int s) {
  return "SYM" + std::to_string(s);
}

// A profile over the whole generated cache that buys every symbol on the first day.
std::string profileText(int symbols, int days) {
  Json profile = velmora::parseJson(velmora::DEFAULT_CONTEXT_PROFILE);
  const int weeks = (days - 1) / 5;
  const velmora::Date last =
      velmora::addDays(velmora::makeDate(2010, 1, 4), weeks * 7 + (days - 1) % 5);
  profile["backtest_begin"] = "2010-01-04";
  profile["backtest_end"] = velmora::toIsoString(last);
  profile["benchmark"] = symbolName(0);
  profile["initial_deposit"] = 10.0 * symbols * (60 + symbols) * 4;
  std::string buys;
  for (int s = 0; s < symbols; ++s) {
    buys += (s == 0 ? "" : ",") + symbolName(s) + ",10";
  }
  profile["portfolio_schedule"]["asset_schedule"] =
      Json::array({Json{{"assets", buys}, {"date", "2010-01-04"}}});
  profile["quorl_parameters"]["assets"] =
      symbolName(0) + "," + symbolName(1) + "," + symbolName(2) + "," + symbolName(3);
  profile["quorl_parameters"]["universe_mode"] = "fixed";
  return profile.dump(2);
}

using velmora::bench::processMegabytes;

std::string registerUser(const std::string& user) {
  return velmora::bench::registeredCookie(user, "memory bench");
}

void upload(const std::string& cookie, const std::string& body) {
  HttpConnection connection;
  connection.send("POST", "/app/upload_user_context",
                  {velmora::testing::multipartContentType().front(), {"Cookie", cookie}}, body);
  const std::optional<HttpReply> reply = connection.receive(ANSWER_TIME_LIMIT);
  if (!reply || reply->status != 200) {
    throw std::runtime_error("the upload failed");
  }
}

// The size of every view's answer, built by asking for it once.
std::size_t buildAnswers(const std::string& cookie) {
  std::size_t bytes = 0;
  HttpConnection connection;
  for (const std::string_view view : VIEWS) {
    connection.send("GET", view, {{"Cookie", cookie}});
    const std::optional<HttpReply> reply = connection.receive(ANSWER_TIME_LIMIT);
    if (!reply || reply->status != 200) {
      throw std::runtime_error("the first answer of " + std::string(view) + " failed");
    }
    bytes += reply->body.size();
  }
  return bytes;
}

enum class Load {
  ReadAtOnce,
  FirstAnswersWhileLoaded,
  ReadAtOnceWhileRerunning,
  ReadSlowly,
  NeverRead,
  ReadSlowlyWhileRerunning,
  NeverReadWhileRerunning
};

bool rerunning(Load load) {
  return load == Load::ReadAtOnceWhileRerunning || load == Load::ReadSlowlyWhileRerunning ||
         load == Load::NeverReadWhileRerunning;
}

bool neverReading(Load load) {
  return load == Load::NeverRead || load == Load::NeverReadWhileRerunning;
}

bool readingAtOnce(Load load) {
  return load == Load::ReadAtOnce || load == Load::FirstAnswersWhileLoaded ||
         load == Load::ReadAtOnceWhileRerunning;
}

struct Client {
  std::unique_ptr<HttpConnection> connection;
  std::string cookie;
  std::size_t view = 0;
  AnswerReader counter;
  bool answered = false;
  // The server closed the connection.
  bool closed = false;
};

void setReceiveBuffer(const HttpConnection& connection, int bytes) {
  ::setsockopt(connection.nativeHandle(), SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
}

void sendNextView(Client& client) {
  client.connection->sendRaw(viewRequest(VIEWS[client.view % std::size(VIEWS)], client.cookie));
  ++client.view;
}

// Reads at most `limit` bytes of the client's answers; asks again once one is complete.
int readAndAskAgain(Client& client, std::vector<char>& chunk, std::size_t limit) {
  const ssize_t got = ::recv(client.connection->nativeHandle(), chunk.data(),
                             std::min(limit, chunk.size()), MSG_DONTWAIT);
  if (got <= 0) {
    client.closed = client.closed || got == 0;
    return 0;
  }
  const int completed = client.counter.take(chunk.data(), static_cast<std::size_t>(got));
  if (completed > 0) {
    client.answered = true;
    sendNextView(client);
  }
  return completed;
}

std::string unreadBurst(const Client& client) {
  std::string burst;
  for (int r = 0; r < UNREAD_REQUESTS; ++r) {
    burst += viewRequest(VIEWS[static_cast<std::size_t>(r) % std::size(VIEWS)], client.cookie);
  }
  return burst;
}

// Clients that never read send their requests in groups spread over the load, so that those
// of a workspace that reruns meanwhile ask for different runs' answers.
void sendUnreadBursts(std::vector<Client>& clients, Clock::time_point deadline) {
  constexpr std::size_t GROUPS = 8;
  const auto step = (deadline - Clock::now()) / (GROUPS + 1);
  for (std::size_t g = 0; g < GROUPS; ++g) {
    for (std::size_t c = g; c < clients.size(); c += GROUPS) {
      clients[c].connection->sendRaw(unreadBurst(clients[c]));
    }
    std::this_thread::sleep_for(step);
  }
  std::this_thread::sleep_until(deadline);
}

// Reads until `deadline`, and on until every open client has had an answer when that comes
// first by `firstAnswersDeadline`.
int readAtOnce(std::vector<Client>& clients, Clock::time_point deadline,
               Clock::time_point firstAnswersDeadline) {
  int answers = 0;
  std::vector<char> chunk(1 << 18);
  const int poller = ::epoll_create1(EPOLL_CLOEXEC);
  for (std::size_t i = 0; i < clients.size(); ++i) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = i;
    ::epoll_ctl(poller, EPOLL_CTL_ADD, clients[i].connection->nativeHandle(), &event);
    sendNextView(clients[i]);
  }
  std::vector<epoll_event> events(clients.size());
  std::size_t waiting = clients.size();
  while (Clock::now() < deadline || (waiting > 0 && Clock::now() < firstAnswersDeadline)) {
    const int ready = ::epoll_wait(poller, events.data(), static_cast<int>(events.size()), 50);
    for (int e = 0; e < ready; ++e) {
      Client& client = clients[events[static_cast<std::size_t>(e)].data.u64];
      const bool waited = !client.answered && !client.closed;
      answers += readAndAskAgain(client, chunk, chunk.size());
      if (client.closed) {
        ::epoll_ctl(poller, EPOLL_CTL_DEL, client.connection->nativeHandle(), nullptr);
      }
      if (waited && (client.answered || client.closed)) {
        --waiting;
      }
    }
  }
  ::close(poller);
  return answers;
}

int readSlowly(std::vector<Client>& clients, Clock::time_point deadline) {
  int answers = 0;
  std::vector<char> chunk(SLOW_READ_BYTES);
  for (Client& client : clients) {
    sendNextView(client);
  }
  while (Clock::now() < deadline) {
    for (Client& client : clients) {
      answers += readAndAskAgain(client, chunk, SLOW_READ_BYTES);
    }
    std::this_thread::sleep_for(SLOW_TURN);
  }
  return answers;
}

// Drives the clients in the manner of `load` for the load's time, started at `started`;
// returns the answers read. Clients asking for answers not built yet go on until each has had
// its first one, so that the building falls within the load.
int driveClients(std::vector<Client>& clients, Load load, Clock::time_point started) {
  const Clock::time_point deadline = started + LOAD_DURATION;
  if (neverReading(load)) {
    sendUnreadBursts(clients, deadline);
    return 0;
  }
  if (!readingAtOnce(load)) {
    return readSlowly(clients, deadline);
  }
  return readAtOnce(clients, deadline,
                    load == Load::FirstAnswersWhileLoaded ? started + ANSWER_TIME_LIMIT : deadline);
}

// Asks for the watchlist of `cookie` on its own connection until `stop`; counts the answers
// and the requests left unanswered, each followed by a new connection.
struct Probe {
  std::atomic<int> answered{0};
  std::atomic<int> failed{0};
  std::atomic<double> slowestMs{0};

  void run(const std::string& cookie, const std::atomic<bool>& stop) {
    std::optional<HttpConnection> connection;
    while (!stop) {
      if (!connection) {
        connection.emplace();
      }
      const auto started = Clock::now();
      connection->send("GET", "/app/watchlist", {{"Cookie", cookie}});
      const std::optional<HttpReply> reply = connection->receive(std::chrono::seconds(30));
      if (!reply || reply->status != 200) {
        ++failed;
        connection.reset();
        continue;
      }
      ++answered;
      const double ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
      slowestMs = std::max(slowestMs.load(), ms);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
};

// Starts the process's peak resident size afresh from its current size.
void resetPeak(pid_t pid) {
  std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5";
}

void runLoad(benchmark::State& state, Load load) {
  const int users = static_cast<int>(state.range(0));
  const int symbols = static_cast<int>(state.range(1));
  const int days = static_cast<int>(state.range(2)) * TRADING_DAYS_PER_YEAR;
  const std::string body = velmora::testing::multipartBody(
      {{"ssotJson", profileText(symbols, days), "user_context_meta.json"},
       {"ssotCsv", velmora::bench::generatedPriceCache(symbols, days), "user_context.csv"}});

  velmora::bench::RunningServer server;
  std::vector<std::string> cookies;
  for (int u = 0; u < users; ++u) {
    cookies.push_back(registerUser("memory_user" + std::to_string(u)));
    upload(cookies.back(), body);
  }
  const std::string probeCookie = registerUser("memory_probe");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const double idleMb = processMegabytes(server.pid(), "VmRSS");
  const auto keptAnswersMb = [&] {
    std::size_t bytes = 0;
    for (const std::string& cookie : cookies) {
      bytes += buildAnswers(cookie);
    }
    return static_cast<double>(bytes) / (1024.0 * 1024.0);
  };
  double keptMb = 0;
  if (load != Load::FirstAnswersWhileLoaded) {
    resetPeak(server.pid());
    keptMb = keptAnswersMb();
    state.counters["answers_built_rss_mb"] = processMegabytes(server.pid(), "VmRSS");
    state.counters["answers_built_peak_rss_mb"] = processMegabytes(server.pid(), "VmHWM");
  }

  for (auto _ : state) {
    std::vector<Client> clients;
    for (int c = 0; c < CLIENTS; ++c) {
      Client client;
      client.connection = std::make_unique<HttpConnection>();
      if (!readingAtOnce(load)) {
        setReceiveBuffer(*client.connection, static_cast<int>(SLOW_READ_BYTES));
      }
      client.cookie = cookies[static_cast<std::size_t>(c % users)];
      client.view = static_cast<std::size_t>(c);
      clients.push_back(std::move(client));
    }
    resetPeak(server.pid());
    std::atomic<bool> stop{false};
    Probe probe;
    std::thread probing([&] { probe.run(probeCookie, stop); });
    std::thread rerunner([&] {
      while (rerunning(load) && !stop) {
        upload(cookies[0], body);
      }
    });
    const auto started = Clock::now();
    const int answers = driveClients(clients, load, started);
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    stop = true;
    rerunner.join();
    probing.join();
    const double peakMb = processMegabytes(server.pid(), "VmHWM");
    const auto closed = std::count_if(clients.begin(), clients.end(),
                                      [](const Client& client) { return client.closed; });
    clients.clear();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    state.counters["rss_after_mb"] = processMegabytes(server.pid(), "VmRSS");
    if (load == Load::FirstAnswersWhileLoaded) {
      keptMb = keptAnswersMb();
    }
    state.SetIterationTime(seconds);
    const double allowanceMb = idleMb + keptMb + ALLOWANCE_MB;
    state.counters["idle_rss_mb"] = idleMb;
    state.counters["kept_answers_mb"] = keptMb;
    state.counters["allowance_mb"] = allowanceMb;
    state.counters["peak_rss_mb"] = peakMb;
    state.counters["within_allowance"] = peakMb <= allowanceMb ? 1 : 0;
    state.counters["answers_read"] = answers;
    state.counters["clients_closed"] = static_cast<double>(closed);
    state.counters["probe_answers"] = probe.answered.load();
    state.counters["probe_failures"] = probe.failed.load();
    state.counters["probe_slowest_ms"] = probe.slowestMs.load();
  }
}

void ReadAtOnce(benchmark::State& state) {
  runLoad(state, Load::ReadAtOnce);
}
void FirstAnswersWhileLoaded(benchmark::State& state) {
  runLoad(state, Load::FirstAnswersWhileLoaded);
}
void ReadAtOnceWhileRerunning(benchmark::State& state) {
  runLoad(state, Load::ReadAtOnceWhileRerunning);
}
void ReadSlowly(benchmark::State& state) {
  runLoad(state, Load::ReadSlowly);
}
void NeverRead(benchmark::State& state) {
  runLoad(state, Load::NeverRead);
}
void ReadSlowlyWhileRerunning(benchmark::State& state) {
  runLoad(state, Load::ReadSlowlyWhileRerunning);
}
void NeverReadWhileRerunning(benchmark::State& state) {
  runLoad(state, Load::NeverReadWhileRerunning);
}

// Users, symbols, years.
void workspaces(benchmark::internal::Benchmark* benchmark) {
  benchmark->Args({6, 50, 10})->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
}

BENCHMARK(ReadAtOnce)->Apply(workspaces);
BENCHMARK(FirstAnswersWhileLoaded)->Apply(workspaces);
BENCHMARK(ReadAtOnceWhileRerunning)->Apply(workspaces);
BENCHMARK(ReadSlowly)->Apply(workspaces);
BENCHMARK(NeverRead)->Apply(workspaces);
BENCHMARK(ReadSlowlyWhileRerunning)->Apply(workspaces);
BENCHMARK(NeverReadWhileRerunning)->Apply(workspaces);

}  // namespace

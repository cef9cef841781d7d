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
// clients_closed (connections the server closed). While a workspace reruns, the answers of its
// earlier runs that clients are still reading are held beside those of the new run:
// superseded_answers_mb is the most of them read at one time, and
// within_allowance_with_superseded compares the resident size sampled every 10 ms less those
// being read at that time (sampled_peak_less_superseded_mb) with the allowance.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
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

// When a client read an answer of a view, from its head to its last byte.
struct AnswerSpan {
  Clock::time_point headIn;
  Clock::time_point lastByte;
  std::size_t bytes = 0;
  std::size_t view = 0;
};

struct Client {
  std::unique_ptr<HttpConnection> connection;
  std::string cookie;
  std::size_t view = 0;
  AnswerReader counter;
  bool answered = false;
  // The server closed the connection.
  bool closed = false;
  // Its workspace reruns during the load: the spans of its answers are kept.
  bool ofRerunningWorkspace = false;
  std::optional<AnswerSpan> reading;
  std::vector<AnswerSpan> spans;
};

// Notes the span of the answer the client is reading, once its head is in and once done.
void trackAnswerSpans(Client& client, int completed) {
  if (!client.ofRerunningWorkspace) {
    return;
  }
  const auto now = Clock::now();
  if (completed > 0 && client.reading) {
    client.reading->lastByte = now;
    client.spans.push_back(*client.reading);
    client.reading.reset();
  }
  if (const std::size_t bytes = client.counter.bodyInFlight(); bytes > 0 && !client.reading) {
    // The view asked for last.
    client.reading = AnswerSpan{now, now, bytes, (client.view - 1) % std::size(VIEWS)};
  }
}

// The bytes of answers of an earlier run that clients are reading at `at`: an answer counts
// from the first rerun that ended after its head came in until its last byte (answers still
// being read until `end`). A view counts once however many clients read it: the server shares
// the text of a view of one run, and a head that came in late may have been sent before a
// rerun it seems to follow, so two runs' texts of a view are not told apart.
double supersededMegabytesAt(const std::vector<Client>& clients,
                             const std::vector<Clock::time_point>& rerunsEnded,
                             Clock::time_point end, Clock::time_point at) {
  std::array<std::size_t, std::size(VIEWS)> bytes{};
  const auto add = [&](const AnswerSpan& span, Clock::time_point lastByte) {
    const auto rerun = std::upper_bound(rerunsEnded.begin(), rerunsEnded.end(), span.headIn);
    if (rerun != rerunsEnded.end() && *rerun <= at && at < lastByte) {
      bytes[span.view] = std::max(bytes[span.view], span.bytes);
    }
  };
  for (const Client& client : clients) {
    for (const AnswerSpan& span : client.spans) {
      add(span, span.lastByte);
    }
    if (client.reading) {
      add(*client.reading, end);
    }
  }
  std::size_t total = 0;
  for (const std::size_t viewBytes : bytes) {
    total += viewBytes;
  }
  return static_cast<double>(total) / (1024.0 * 1024.0);
}

// The server's resident size every few milliseconds until `stop`.
struct ResidentSamples {
  std::vector<std::pair<Clock::time_point, double>> megabytes;

  void run(pid_t pid, const std::atomic<bool>& stop) {
    while (!stop) {
      megabytes.emplace_back(Clock::now(), processMegabytes(pid, "VmRSS"));
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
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
  trackAnswerSpans(client, completed);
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

// Until `until`, notes when the head of the first answer of each client that never reads comes
// in, looking without reading: that answer (of the first view) is never read to its end, and
// the server holds it from then on.
void peekAtFirstHeads(std::vector<Client>& clients, Clock::time_point until) {
  std::vector<char> head(1 << 16);
  while (Clock::now() < until) {
    for (Client& client : clients) {
      if (!client.ofRerunningWorkspace || client.reading) {
        continue;
      }
      const ssize_t got = ::recv(client.connection->nativeHandle(), head.data(), head.size(),
                                 MSG_PEEK | MSG_DONTWAIT);
      const std::string_view text(head.data(), got > 0 ? static_cast<std::size_t>(got) : 0);
      const std::size_t headEnd = text.find("\r\n\r\n");
      const std::size_t lengthAt = text.find("Content-Length: ");
      if (headEnd != std::string_view::npos && lengthAt < headEnd) {
        const auto now = Clock::now();
        client.reading =
            AnswerSpan{now, now, std::stoul(std::string(text.substr(lengthAt + 16, 20))), 0};
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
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
    peekAtFirstHeads(clients, Clock::now() + step);
  }
  peekAtFirstHeads(clients, deadline);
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
      client.ofRerunningWorkspace = rerunning(load) && c % users == 0;
      clients.push_back(std::move(client));
    }
    resetPeak(server.pid());
    std::atomic<bool> stop{false};
    Probe probe;
    std::thread probing([&] { probe.run(probeCookie, stop); });
    ResidentSamples samples;
    std::thread sampling([&] { samples.run(server.pid(), stop); });
    std::vector<Clock::time_point> rerunsEnded;
    std::thread rerunner([&] {
      while (rerunning(load) && !stop) {
        upload(cookies[0], body);
        rerunsEnded.push_back(Clock::now());
      }
    });
    const auto started = Clock::now();
    const int answers = driveClients(clients, load, started);
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    stop = true;
    rerunner.join();
    probing.join();
    sampling.join();
    const double peakMb = processMegabytes(server.pid(), "VmHWM");
    // The highest resident size sampled less the superseded answers read at that time.
    const auto ended = Clock::now();
    double peakLessSupersededMb = 0;
    double supersededMb = 0;
    for (const auto& [at, megabytes] : samples.megabytes) {
      const double superseded = supersededMegabytesAt(clients, rerunsEnded, ended, at);
      supersededMb = std::max(supersededMb, superseded);
      peakLessSupersededMb = std::max(peakLessSupersededMb, megabytes - superseded);
    }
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
    if (rerunning(load)) {
      state.counters["superseded_answers_mb"] = supersededMb;
      state.counters["sampled_peak_less_superseded_mb"] = peakLessSupersededMb;
      state.counters["within_allowance_with_superseded"] =
          peakLessSupersededMb <= allowanceMb ? 1 : 0;
    }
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

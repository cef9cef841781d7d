// Load on the real server over loopback with many keep-alive clients: the views-only mix
// (portfolio, correlation, watchlist) with 300 clients, the same mix with every tenth request a
// login, and GET "/app/portfolio" alone with 50 clients. The users are registered and their
// answers built once before the clock starts. Each run is bounded in time and stops the server.
#include <benchmark/benchmark.h>
#include <sys/epoll.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/running_server.h"
#include "bench/view_clients.h"
#include "tests/support/http_client.h"

namespace {

using velmora::bench::AnswerReader;
using velmora::bench::RunningServer;
using velmora::bench::viewRequest;
using velmora::testing::HttpConnection;
using Clock = std::chrono::steady_clock;

// Clients map to users by index modulo USERS, so clients 0, 6 and 12 share one session cookie.
constexpr int USERS = 6;
constexpr std::string_view PASSWORD = "correct horse battery";
// Clients are dealt round robin to this many threads, each running its own epoll loop; with 300
// clients each thread drives 75.
constexpr int CLIENT_THREADS = 4;
// Requests are sent and timed only until this much time has passed since the iteration's clock
// started.
constexpr auto LOAD_DURATION = std::chrono::seconds(5);

std::string userName(int index) {
  return "load_user" + std::to_string(index);
}

std::string registerUser(const std::string& user) {
  return velmora::bench::registeredCookie(user, std::string(PASSWORD));
}

// Built by hand as raw bytes so that it can go through sendRaw on a keep-alive connection like the
// views; Content-Length is the byte count of the form body.
std::string loginRequest(const std::string& user) {
  const std::string body =
      velmora::testing::formBody({{"user", user}, {"password", std::string(PASSWORD)}});
  std::string request = "POST /app/login HTTP/1.1\r\nHost: 127.0.0.1:8082\r\n";
  request.append("Content-Type: application/x-www-form-urlencoded\r\nContent-Length: ");
  request.append(std::to_string(body.size())).append("\r\n\r\n").append(body);
  return request;
}

// The requests of one kind of load for client `client`, sent in turn.
using RequestMix = std::vector<std::string>;

enum class Mix { Views, ViewsWithLogins, PortfolioOnly };

// The views mix yields 3 requests and the login mix 30, with logins at positions 9, 19 and 29
// before rotation; portfolio-only yields one. The rotation is by client modulo size, so client 4
// of the views mix starts at index 1, the correlation view.
RequestMix requestMix(Mix mix, int client, const std::vector<std::string>& cookies) {
  const int user = client % USERS;
  const std::string& cookie = cookies[static_cast<std::size_t>(user)];
  if (mix == Mix::PortfolioOnly) {
    return {viewRequest("/app/portfolio", cookie)};
  }
  const std::vector<std::string> views = {viewRequest("/app/portfolio", cookie),
                                          viewRequest("/app/correlation", cookie),
                                          viewRequest("/app/watchlist", cookie)};
  RequestMix requests;
  const int length = mix == Mix::Views ? 3 : 30;
  for (int i = 0; i < length; ++i) {
    // Every tenth request of the login mix is a login; the others cycle through the views.
    if (mix == Mix::ViewsWithLogins && i % 10 == 9) {
      requests.push_back(loginRequest(userName(user)));
    } else {
      requests.push_back(views[static_cast<std::size_t>(i % 3)]);
    }
  }
  // Clients start at different places of the mix.
  std::rotate(requests.begin(),
              requests.begin() + static_cast<std::ptrdiff_t>(client) %
                                     static_cast<std::ptrdiff_t>(requests.size()),
              requests.end());
  return requests;
}

// Latency in milliseconds of each answered request, and the count of answers whose status was not
// 200.
struct LoadResult {
  std::vector<double> milliseconds;
  int failures = 0;
};

// One keep-alive connection with a single request in flight: its cyclic request list, the index to
// send next, when the pending request went out, and the reader that detects complete answers.
struct Client {
  std::unique_ptr<HttpConnection> connection;
  RequestMix requests;
  std::size_t next = 0;
  Clock::time_point sentAt;
  AnswerReader reader;
};

// The send time is stamped before sending so that the latency covers the whole exchange; next
// wraps to 0 after the last request.
void sendNext(Client& client) {
  client.sentAt = Clock::now();
  client.connection->sendRaw(client.requests[client.next]);
  client.next = (client.next + 1) % client.requests.size();
}

// Drives the clients until `deadline`, each sending its next request once an answer is in.
LoadResult driveClients(std::vector<Client>& clients, Clock::time_point deadline) {
  const int poller = ::epoll_create1(EPOLL_CLOEXEC);
  for (std::size_t i = 0; i < clients.size(); ++i) {
    epoll_event event{};
    event.events = EPOLLIN;
    // The client's index is stored in the event so that a ready descriptor maps straight back to
    // its client.
    event.data.u64 = i;
    ::epoll_ctl(poller, EPOLL_CTL_ADD, clients[i].connection->nativeHandle(), &event);
    // Every client sends its first request as soon as it is registered, which starts the request
    // and answer cycle.
    sendNext(clients[i]);
  }
  LoadResult result;
  std::vector<epoll_event> events(clients.size());
  // A 256 KiB receive buffer shared by all clients of this thread.
  std::vector<char> chunk(1 << 18);
  while (Clock::now() < deadline) {
    // The 50 ms timeout lets the loop recheck the deadline even when no answer arrives.
    const int ready = ::epoll_wait(poller, events.data(), static_cast<int>(events.size()), 50);
    for (int e = 0; e < ready; ++e) {
      Client& client = clients[events[static_cast<std::size_t>(e)].data.u64];
      const ssize_t got =
          ::recv(client.connection->nativeHandle(), chunk.data(), chunk.size(), MSG_DONTWAIT);
      if (got <= 0) {
        continue;
      }
      // Only a completed answer records a latency and sends the next request, which keeps one
      // request in flight per client. Answers that complete after the deadline are neither timed
      // nor followed.
      if (client.reader.take(chunk.data(), static_cast<std::size_t>(got)) > 0) {
        const auto now = Clock::now();
        if (now < deadline) {
          result.milliseconds.push_back(
              std::chrono::duration<double, std::milli>(now - client.sentAt).count());
          sendNext(client);
        }
      }
    }
  }
  ::close(poller);
  // Failures are summed from every reader once the loop ends, including answers that were not
  // timed.
  for (const Client& client : clients) {
    result.failures += client.reader.failures();
  }
  return result;
}

// Registers the users and builds every view's answer once.
std::vector<std::string> preparedUsers() {
  std::vector<std::string> cookies;
  for (int i = 0; i < USERS; ++i) {
    cookies.push_back(registerUser(userName(i)));
    for (const char* view : {"/app/portfolio", "/app/correlation", "/app/watchlist"}) {
      HttpConnection connection;
      const auto reply = connection.request("GET", view, {{"Cookie", cookies.back()}});
      if (!reply || reply->status != 200) {
        throw std::runtime_error(std::string("the first answer of ") + view + " failed");
      }
    }
  }
  return cookies;
}

void runLoad(benchmark::State& state, Mix mix, int clientCount) {
  // The server and the registered users last for the whole benchmark and are shared by all its
  // iterations.
  RunningServer server;
  const std::vector<std::string> cookies = preparedUsers();
  for (auto _ : state) {
    std::vector<std::vector<Client>> groups(CLIENT_THREADS);
    // Connections are opened before the clock starts, and client c goes to group c %
    // CLIENT_THREADS.
    for (int c = 0; c < clientCount; ++c) {
      Client client;
      client.connection = std::make_unique<HttpConnection>();
      client.requests = requestMix(mix, c, cookies);
      groups[static_cast<std::size_t>(c % CLIENT_THREADS)].push_back(std::move(client));
    }
    std::mutex merge;
    LoadResult total;
    const auto started = Clock::now();
    const auto deadline = started + LOAD_DURATION;
    std::vector<std::thread> threads;
    for (std::vector<Client>& group : groups) {
      // Each thread drives only its own group, then appends its results to the shared total under
      // the mutex.
      threads.emplace_back([&] {
        LoadResult part = driveClients(group, deadline);
        const std::lock_guard lock(merge);
        total.milliseconds.insert(total.milliseconds.end(), part.milliseconds.begin(),
                                  part.milliseconds.end());
        total.failures += part.failures;
      });
    }
    for (std::thread& thread : threads) {
      thread.join();
    }
    // This is measured after the joins, so it includes the time each thread takes to notice the
    // deadline, up to one 50 ms wait.
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    std::vector<double>& times = total.milliseconds;
    // The times are sorted so that the percentiles below can be read by index.
    std::sort(times.begin(), times.end());
    state.SetIterationTime(seconds);
    state.counters["clients"] = clientCount;
    state.counters["requests"] = static_cast<double>(times.size());
    state.counters["requests_per_second"] = static_cast<double>(times.size()) / seconds;
    state.counters["failures"] = total.failures;
    if (!times.empty()) {
      // With 1000 times, p50 is times[500] and p99 is times[990].
      state.counters["p50_ms"] = times[times.size() / 2];
      state.counters["p99_ms"] = times[times.size() * 99 / 100];
      state.counters["max_ms"] = times.back();
    }
  }
}

void ViewsMix300Clients(benchmark::State& state) {
  runLoad(state, Mix::Views, 300);
}
void ViewsMixWithLogins300Clients(benchmark::State& state) {
  runLoad(state, Mix::ViewsWithLogins, 300);
}
void Portfolio50Clients(benchmark::State& state) {
  runLoad(state, Mix::PortfolioOnly, 50);
}

// One iteration each with manual time, so the reported time is the measured length of the load in
// seconds.
BENCHMARK(ViewsMix300Clients)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(ViewsMixWithLogins300Clients)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(Portfolio50Clients)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

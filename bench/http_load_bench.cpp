// Load on the real server over loopback: throughput of GET "/app/session_status" with 50
// keep-alive connections, and the answer time of one client while another holds an idle
// connection open. Each run is bounded in time and stops the server it started.
#include <benchmark/benchmark.h>
#include <sys/epoll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/running_server.h"
#include "tests/support/http_client.h"

namespace {

using velmora::bench::RunningServer;
using velmora::testing::HttpConnection;
using Clock = std::chrono::steady_clock;

// The same request is resent unchanged on every connection after each answer.
constexpr std::string_view STATUS_REQUEST =
    "GET /app/session_status HTTP/1.1\r\nHost: 127.0.0.1:8082\r\n\r\n";

// One keep-alive connection that sends the next request as soon as an answer is complete.
struct LoadConnection {
  std::unique_ptr<HttpConnection> connection;
  // The raw descriptor of the connection, registered with epoll; it is -1 until set.
  int socket = -1;
  // Bytes read but not yet consumed as a complete answer; it may hold the start of the next one.
  std::string received;
};

// Size of the first complete answer at the start of `buffer`, or 0.
std::size_t completeAnswerSize(const std::string& buffer) {
  // Answers are framed only by the header end and Content-Length. With the header end at index h
  // and a length of n, the answer is h + 4 + n bytes, and 0 is returned until that many bytes have
  // arrived.
  const std::size_t headerEnd = buffer.find("\r\n\r\n");
  if (headerEnd == std::string::npos) {
    return 0;
  }
  const std::size_t lengthAt = buffer.find("Content-Length: ");
  std::size_t bodyLength = 0;
  // A Content-Length found after the header end belongs to a later answer and is ignored.
  if (lengthAt != std::string::npos && lengthAt < headerEnd) {
    // The offset +16 skips the 16 characters of "Content-Length: ", and stoul stops at the
    // trailing \r.
    bodyLength = std::stoul(buffer.substr(lengthAt + 16));
  }
  const std::size_t total = headerEnd + 4 + bodyLength;
  return buffer.size() >= total ? total : 0;
}

// Drives `count` connections until `deadline`; returns the number of answers.
std::uint64_t driveConnections(int count, Clock::time_point deadline) {
  // Each calling thread creates its own epoll set and connections. Only the returned count reaches
  // the caller.
  const int poller = ::epoll_create1(EPOLL_CLOEXEC);
  std::vector<LoadConnection> connections(static_cast<std::size_t>(count));
  for (std::size_t i = 0; i < connections.size(); ++i) {
    connections[i].connection = std::make_unique<HttpConnection>();
    connections[i].socket = connections[i].connection->nativeHandle();
    epoll_event event{};
    event.events = EPOLLIN;
    // The connection's index travels in the event, so a ready event maps back to its slot
    // directly.
    event.data.u64 = i;
    ::epoll_ctl(poller, EPOLL_CTL_ADD, connections[i].socket, &event);
    // The first request goes out at once, so every connection starts with one request in flight.
    connections[i].connection->sendRaw(STATUS_REQUEST);
  }
  std::uint64_t answers = 0;
  std::vector<epoll_event> events(connections.size());
  char chunk[16384];
  while (Clock::now() < deadline) {
    // The 100 ms timeout lets the loop notice the deadline even when no answers arrive.
    const int ready = ::epoll_wait(poller, events.data(), static_cast<int>(events.size()), 100);
    for (int e = 0; e < ready; ++e) {
      LoadConnection& load = connections[events[static_cast<std::size_t>(e)].data.u64];
      const ssize_t got = ::recv(load.socket, chunk, sizeof(chunk), MSG_DONTWAIT);
      // A closed peer (0) or a read error skips this event, and the connection stays registered.
      if (got <= 0) {
        continue;
      }
      load.received.append(chunk, static_cast<std::size_t>(got));
      // One read may hold several answers, so complete ones are consumed in a loop. Each answer is
      // followed by exactly one new request.
      while (const std::size_t size = completeAnswerSize(load.received)) {
        load.received.erase(0, size);
        ++answers;
        load.connection->sendRaw(STATUS_REQUEST);
      }
    }
  }
  ::close(poller);
  return answers;
}

void SessionStatusThroughput(benchmark::State& state) {
  RunningServer server;
  constexpr int connectionCount = 50;
  constexpr int clientThreads = 2;
  const auto duration = std::chrono::seconds(3);
  for (auto _ : state) {
    std::atomic<std::uint64_t> answers{0};
    const auto started = Clock::now();
    const auto deadline = started + duration;
    std::vector<std::thread> clients;
    for (int t = 0; t < clientThreads; ++t) {
      clients.emplace_back(
          [&] { answers += driveConnections(connectionCount / clientThreads, deadline); });
    }
    for (std::thread& client : clients) {
      client.join();
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    // Wall time from before the threads start until both have joined, including connection setup.
    state.SetIterationTime(seconds);
    state.counters["connections"] = connectionCount;
    state.counters["requests"] = static_cast<double>(answers.load());
    state.counters["requests_per_second"] = static_cast<double>(answers.load()) / seconds;
  }
}
BENCHMARK(SessionStatusThroughput)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void AnswerTimeBesideAnIdleConnection(benchmark::State& state) {
  RunningServer server;
  for (auto _ : state) {
    HttpConnection idle;
    // The idle connection sends nothing and this one stops mid-header. Both stay open while fresh
    // clients are timed, so stalls caused by either show in the samples.
    HttpConnection halfSent;
    halfSent.sendRaw("GET /app/session_status HTTP/1.1\r\nHost: 127.0.0.1");
    std::vector<double> milliseconds;
    const auto deadline = Clock::now() + std::chrono::seconds(2);
    // Sampling stops at 2 s or 2,000 samples, whichever comes first. Each sample opens a new
    // connection, so connect time is included.
    while (Clock::now() < deadline && milliseconds.size() < 2000) {
      const auto started = Clock::now();
      HttpConnection client;
      if (!client.request("GET", "/app/session_status")) {
        state.SkipWithError("no answer");
        return;
      }
      milliseconds.push_back(
          std::chrono::duration<double, std::milli>(Clock::now() - started).count());
    }
    std::sort(milliseconds.begin(), milliseconds.end());
    // The slowest answer becomes the iteration time.
    state.SetIterationTime(milliseconds.back() / 1000.0);
    state.counters["requests"] = static_cast<double>(milliseconds.size());
    state.counters["median_ms"] = milliseconds[milliseconds.size() / 2];
    // The list is sorted, so indices give order statistics. With 2,000 samples the p99 index is
    // 2,000 × 99 / 100 = 1,980.
    state.counters["p99_ms"] = milliseconds[milliseconds.size() * 99 / 100];
    state.counters["max_ms"] = milliseconds.back();
  }
}
BENCHMARK(AnswerTimeBesideAnIdleConnection)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

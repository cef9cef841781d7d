#include "web/routes/core_interface.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "backtest/sqlinterface.h"
#include "platform/heap_growth.h"
#include "platform/log.h"
#include "platform/work_pool.h"
#include "runtime/workspace_change.h"
#include "web/http/http_error.h"
#include "web/http/http_message.h"
#include "web/http/request_session.h"

namespace velmora {

VelmoraCoreInterface::VelmoraCoreInterface() : VelmoraCoreInterface(hardwareThreads()) {}

VelmoraCoreInterface::VelmoraCoreInterface(std::size_t workThreads)
    : m_workThreads(std::max<std::size_t>(workThreads, 1)), m_users(Users::defaultUserFile()) {
  makeStorePrivate(std::string(STORE_FOLDER));
  loadWorkspaces();
}

namespace {

// The heap while the users start: it grows on huge pages until the last few users start, from
// when each arena gives back its whole free top as its users end.
class StartUpHeap {
 public:
  void adviseGrowth() {
    const std::lock_guard lock(m_mutex);
    if (m_growth) {
      m_growth->adviseGrowth();
    }
  }

  // No longer a top pad of a whole growth step, which keeps every arena's top.
  void endGrowth() {
    const std::lock_guard lock(m_mutex);
    if (m_growth) {
      m_growth.reset();
      m_tightTop.emplace();
    }
  }

 private:
  std::mutex m_mutex;
  std::optional<HugePageHeapGrowth> m_growth{std::in_place};
  std::optional<TightHeapTop> m_tightTop;
};

// Lets fewer users start at once as the last ones start. While it runs, a user's start-up holds
// working memory of up to about twice what it keeps; so one starts beside `running` others only
// while at least USERS_LEFT_PER_RUNNING_USER times as many users are left to start, whose memory,
// not yet taken, covers the others' working memory: the peak stays about that of one user
// starting at a time.
class StartUpAdmission {
 public:
  static constexpr std::size_t USERS_LEFT_PER_RUNNING_USER = 2;

  StartUpAdmission(std::size_t users, std::size_t threads) : m_users(users), m_threads(threads) {}

  // True for the users that may start beside fewer than every other thread.
  bool amongTheLast(std::size_t index) const {
    return usersLeftAfter(index) < USERS_LEFT_PER_RUNNING_USER * (m_threads - 1);
  }

  // A user's place among those starting: waited for when made, given up when it goes.
  class Place {
   public:
    Place(StartUpAdmission& admission, std::size_t index) : m_admission(admission) {
      m_admission.enter(index);
    }
    ~Place() { m_admission.leave(); }
    Place(const Place&) = delete;
    Place& operator=(const Place&) = delete;

   private:
    StartUpAdmission& m_admission;
  };

 private:
  std::size_t usersLeftAfter(std::size_t index) const { return m_users - 1 - index; }

  void enter(std::size_t index) {
    std::unique_lock lock(m_mutex);
    m_left.wait(lock, [&] {
      return m_running == 0 || m_running * USERS_LEFT_PER_RUNNING_USER <= usersLeftAfter(index);
    });
    ++m_running;
  }

  void leave() {
    {
      const std::lock_guard lock(m_mutex);
      --m_running;
    }
    m_left.notify_all();
  }

  const std::size_t m_users;
  const std::size_t m_threads;
  std::mutex m_mutex;
  std::condition_variable m_left;
  std::size_t m_running = 0;
};

// Recovers and loads the stored workspaces of one user, creating "Core" when there is none,
// and reruns each in ascending id order, its stores' cached pages given back after its run.
void startUser(UserRuntime& runtime, const std::string& name, StartUpHeap& heap) {
  recoverUserWorkspaces(name);
  loadContextsFromDisk(runtime, name);
  if (runtime.contexts.empty()) {
    runStartUpStep(name, "Core", [&] { createContext(runtime, "Core", name); });
  }
  for (auto& [id, workspace] : runtime.contexts) {
    runStartUpStep(name, id, [&, &workspace = workspace] { runContext(workspace); });
    workspace.ReleaseStoreMemory();
    heap.adviseGrowth();
  }
}

// What one user's start-up printed, and what it threw.
struct UserStartUp {
  std::string log;
  std::exception_ptr failure;
};

// The start-up of one user with its log lines kept aside. Its stores are left with no lookups
// open, so that the thread that serves can take them over.
UserStartUp startUserAside(UserRuntime& runtime, const std::string& name, StartUpHeap& heap) {
  UserStartUp result;
  {
    LogCapture capture;
    try {
      startUser(runtime, name, heap);
    } catch (...) {
      result.failure = std::current_exception();
    }
    result.log = capture.take();
  }
  endThreadLookups();
  return result;
}

// The log text of each user's start-up, printed in the order of the users as soon as every
// earlier one is printed; nothing after a start-up that failed.
class OrderedStartUpLogs {
 public:
  explicit OrderedStartUpLogs(std::size_t users)
      : m_texts(users), m_states(users, State::Running) {}

  // Waits until the start-up of user `index` has ended; false when it failed.
  bool waitFor(std::size_t index) {
    std::unique_lock lock(m_mutex);
    m_ended.wait(lock, [&] { return m_states[index] != State::Running; });
    return m_states[index] == State::Done;
  }

  // Called on a thread that keeps no log capture: the text is written from here.
  void end(std::size_t index, std::string text, bool failed) {
    std::unique_lock lock(m_mutex);
    m_texts[index] = std::move(text);
    m_states[index] = failed ? State::Failed : State::Done;
    m_ended.notify_all();
    // One thread prints at a time, in order.
    while (!m_printing && m_printed < m_states.size() && m_states[m_printed] != State::Running) {
      const std::size_t next = m_printed;
      const std::string printed = std::exchange(m_texts[next], {});
      m_printed = m_states[next] == State::Failed ? m_states.size() : next + 1;
      m_printing = true;
      lock.unlock();
      logLines(printed);
      lock.lock();
      m_printing = false;
    }
  }

 private:
  enum class State { Running, Done, Failed };

  std::mutex m_mutex;
  std::condition_variable m_ended;
  std::vector<std::string> m_texts;
  std::vector<State> m_states;
  std::size_t m_printed = 0;
  bool m_printing = false;
};

}  // namespace

void VelmoraCoreInterface::loadWorkspaces() {
  // What the workspaces keep fills the heap on huge pages.
  StartUpHeap heap;
  const std::size_t users = m_users.Length();
  std::vector<std::string> names;
  std::vector<UserRuntime*> runtimes;
  // A name listed twice starts again after its earlier start-up, as one after another.
  std::vector<std::optional<std::size_t>> earlier(users);
  std::map<std::string, std::size_t> lastIndex;
  for (std::size_t i = 0; i < users; ++i) {
    names.push_back(m_users.GetUserNameAt(i));
    runtimes.push_back(&m_runtime[names.back()]);
    if (const auto found = lastIndex.find(names.back()); found != lastIndex.end()) {
      earlier[i] = found->second;
    }
    lastIndex[names.back()] = i;
  }
  OrderedStartUpLogs logs(users);
  const std::size_t threads = std::min(m_workThreads, std::max<std::size_t>(users, 1));
  StartUpAdmission admission(users, threads);
  WorkPool pool(threads);
  pool.forEachIndex(users, [&](std::size_t i) {
    if (earlier[i] && !logs.waitFor(*earlier[i])) {
      logs.end(i, {}, true);
      return;
    }
    UserStartUp done;
    {
      const StartUpAdmission::Place place(admission, i);
      const bool last = admission.amongTheLast(i);
      if (last) {
        heap.endGrowth();
      }
      done = startUserAside(*runtimes[i], names[i], heap);
      if (last) {
        // Its working memory and its thread's free heap go back before another user starts.
        giveBackFreeHeap();
      }
    }
    logs.end(i, std::move(done.log), done.failure != nullptr);
    if (done.failure) {
      std::rethrow_exception(done.failure);
    }
  });
  if (pool.threads() > 1) {
    // The other threads' heaps are not used by the thread that serves.
    trimFreeHeap();
  }
}

SessionSettings VelmoraCoreInterface::authenticate(HttpRequest& request, HttpResponse&) {
  const SessionValues* values = request.session().values();
  if (values == nullptr || !values->contains(SESSION_AUTH_KEY)) {
    throw HttpError(403, "Not authorized to perform this action!");
  }
  return readSessionPayload(request);
}

std::uint16_t VelmoraCoreInterface::Port() const {
  return 8082;
}

}  // namespace velmora

#include "web/routes/core_interface.h"

#include <malloc.h>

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

// Recovers and loads the stored workspaces of one user, creating "Core" when there is none,
// and reruns each in ascending id order, its stores' cached pages given back after its run.
void startUser(UserRuntime& runtime, const std::string& name, HugePageHeapGrowth& growth) {
  recoverUserWorkspaces(name);
  loadContextsFromDisk(runtime, name);
  if (runtime.contexts.empty()) {
    runStartUpStep(name, "Core", [&] { createContext(runtime, "Core", name); });
  }
  for (auto& [id, workspace] : runtime.contexts) {
    runStartUpStep(name, id, [&, &workspace = workspace] { runContext(workspace); });
    workspace.ReleaseStoreMemory();
    growth.adviseGrowth();
  }
}

// What one user's start-up printed, and what it threw.
struct UserStartUp {
  std::string log;
  std::exception_ptr failure;
};

// The start-up of one user with its log lines kept aside. Its stores are left with no lookups
// open, so that the thread that serves can take them over.
UserStartUp startUserAside(UserRuntime& runtime, const std::string& name,
                           HugePageHeapGrowth& growth) {
  UserStartUp result;
  {
    LogCapture capture;
    try {
      startUser(runtime, name, growth);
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
  HugePageHeapGrowth growth;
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
  WorkPool pool(threads);
  pool.forEachIndex(users, [&](std::size_t i) {
    if (earlier[i] && !logs.waitFor(*earlier[i])) {
      logs.end(i, {}, true);
      return;
    }
    UserStartUp done = startUserAside(*runtimes[i], names[i], growth);
    logs.end(i, std::move(done.log), done.failure != nullptr);
    if (done.failure) {
      std::rethrow_exception(done.failure);
    }
  });
  if (pool.threads() > 1) {
    // The other threads' heaps are not used by the thread that serves.
    ::malloc_trim(0);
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

#include "web/routes/core_interface.h"

#include <algorithm>

#include "backtest/sqlinterface.h"
#include "platform/heap_growth.h"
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

void VelmoraCoreInterface::loadWorkspaces() {
  // What the workspaces keep fills the heap on huge pages.
  HugePageHeapGrowth growth;
  for (std::size_t i = 0; i < m_users.Length(); ++i) {
    const std::string name = m_users.GetUserNameAt(i);
    UserRuntime& runtime = m_runtime[name];
    recoverUserWorkspaces(name);
    loadContextsFromDisk(runtime, name);
    if (runtime.contexts.empty()) {
      runStartUpStep(name, "Core", [&] { createContext(runtime, "Core", name); });
    }
    for (auto& [id, workspace] : runtime.contexts) {
      runStartUpStep(name, id, [&, &workspace = workspace] { runContext(workspace); });
      growth.adviseGrowth();
    }
  }
  // The stores' page caches once for all. The heap is not trimmed: after every run that walked
  // every earlier workspace's memory again, and the memory freed is used by the requests.
  releaseThreadStoreMemory();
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

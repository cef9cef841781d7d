/*
 * Builds the interface with users from the default user file and then calls loadWorkspaces, whose
 * body is empty. authenticate refuses a request whose session lacks the auth key by throwing
 * HttpError 403, and otherwise returns the session payload. The port is fixed at 8082.
 */
#include "web/velmora_core_interface.h"

#include "web/http_error.h"
#include "web/http_message.h"
#include "web/request_session.h"

namespace velmora {

VelmoraCoreInterface::VelmoraCoreInterface() : m_users(Users::defaultUserFile()) {
  loadWorkspaces();
}

void VelmoraCoreInterface::loadWorkspaces() {}

SessionSettings VelmoraCoreInterface::authenticate(HttpRequest& request, HttpResponse&) {
  const SessionValues* values = request.session().values();
  // A request whose session has no values at all is refused the same way as one missing only the
  // auth key.
  if (values == nullptr || !values->contains(SESSION_AUTH_KEY)) {
    throw HttpError(403, "Not authorized to perform this action!");
  }
  return readSessionPayload(request);
}

std::uint16_t VelmoraCoreInterface::Port() const {
  return 8082;
}

}  // namespace velmora

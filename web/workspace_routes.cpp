/*
 * Seven workspace route methods, each answering through answerNotImplemented without reading the
 * request. The route table binds them as Authenticated, so they run only after authenticate has
 * passed.
 */
#include "web/velmora_core_interface.h"

#include <string>

#include "web/http_message.h"
#include "web/route_answers.h"

namespace velmora {

void VelmoraCoreInterface::postDeleteUserRuntime(HttpRequest&, HttpResponse& response) {
  answerNotImplemented(response);
}

void VelmoraCoreInterface::postSwitchUserContext(HttpRequest&, HttpResponse& response) {
  answerNotImplemented(response);
}

void VelmoraCoreInterface::postInitialize(HttpRequest&, HttpResponse& response) {
  answerNotImplemented(response);
}

void VelmoraCoreInterface::getUserContexts(HttpRequest&, HttpResponse& response) {
  answerNotImplemented(response);
}

void VelmoraCoreInterface::postCreateUserContext(HttpRequest&, HttpResponse& response) {
  answerNotImplemented(response);
}

void VelmoraCoreInterface::postUpdateConfiguration(HttpRequest&, HttpResponse& response) {
  answerNotImplemented(response);
}

void VelmoraCoreInterface::getConfiguration(HttpRequest&, HttpResponse& response) {
  answerNotImplemented(response);
}

}  // namespace velmora

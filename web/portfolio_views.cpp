/*
 * Gives the VelmoraCoreInterface portfolio view routes; each of getPositions, getPortfolio and
 * getCorrelation ignores its request and answers through answerNotImplemented.
 */
#include "web/velmora_core_interface.h"

#include <string>

#include "web/http_message.h"
#include "web/route_answers.h"

namespace velmora {

void VelmoraCoreInterface::getPositions(HttpRequest&, HttpResponse& response) {
  answerNotImplemented(response);
}

void VelmoraCoreInterface::getPortfolio(HttpRequest&, HttpResponse& response) {
  answerNotImplemented(response);
}

void VelmoraCoreInterface::getCorrelation(HttpRequest&, HttpResponse& response) {
  answerNotImplemented(response);
}

}  // namespace velmora

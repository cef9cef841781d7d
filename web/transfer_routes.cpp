/*
 * Both workspace transfer routes, download and upload, answer through answerNotImplemented without
 * reading the request.
 */
#include "web/velmora_core_interface.h"

#include <string>

#include "web/http_message.h"
#include "web/route_answers.h"

namespace velmora {

void VelmoraCoreInterface::getDownloadUserContext(HttpRequest&, HttpResponse& response) {
  answerNotImplemented(response);
}

void VelmoraCoreInterface::postUploadUserContext(HttpRequest&, HttpResponse& response) {
  answerNotImplemented(response);
}

}  // namespace velmora

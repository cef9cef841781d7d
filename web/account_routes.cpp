/*
 * Answers the account requests of VelmoraCoreInterface (registration, login, logout and session
 * status) all alike: each ignores its credentials and the request, and hands the response to
 * answerNotImplemented, so none of them reads or changes session state.
 */
#include "web/velmora_core_interface.h"

#include <string>

#include "web/http_message.h"
#include "web/route_answers.h"

namespace velmora {

void VelmoraCoreInterface::postRegister(const std::string& /*username*/,
                                        const std::string& /*password*/,
                                        const std::string& /*email*/, HttpRequest&,
                                        HttpResponse& response) {
  answerNotImplemented(response);
}

void VelmoraCoreInterface::postLogin(const std::string& /*user*/, const std::string& /*password*/,
                                     HttpRequest&, HttpResponse& response) {
  answerNotImplemented(response);
}

void VelmoraCoreInterface::postLogout(HttpRequest&, HttpResponse& response) {
  answerNotImplemented(response);
}

void VelmoraCoreInterface::getSessionStatus(HttpRequest&, HttpResponse& response) {
  answerNotImplemented(response);
}

}  // namespace velmora

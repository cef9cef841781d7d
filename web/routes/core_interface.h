#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "runtime/user_runtime.h"
#include "runtime/users.h"
#include "web/http/sessions.h"

namespace velmora {

class HttpRequest;
class HttpResponse;

// The web interface: the account store, every user's workspaces and the route methods.
class VelmoraCoreInterface {
 public:
  // Loads the account store and brings every stored workspace up to date; raises what the
  // steps raise. The work inside start-up and inside an answer is spread over `workThreads`
  // threads (as many as the hardware runs by default).
  VelmoraCoreInterface();
  explicit VelmoraCoreInterface(std::size_t workThreads);
  virtual ~VelmoraCoreInterface() = default;
  VelmoraCoreInterface(const VelmoraCoreInterface&) = delete;
  VelmoraCoreInterface& operator=(const VelmoraCoreInterface&) = delete;

  // Account routes.
  virtual void postRegister(const std::string& username, const std::string& password,
                            const std::string& email, HttpRequest& request, HttpResponse& response);
  virtual void postLogin(const std::string& user, const std::string& password, HttpRequest& request,
                         HttpResponse& response);
  virtual void postLogout(HttpRequest& request, HttpResponse& response);
  virtual void getSessionStatus(HttpRequest& request, HttpResponse& response);

  // Workspace routes.
  virtual void postDeleteUserRuntime(HttpRequest& request, HttpResponse& response);
  virtual void postSwitchUserContext(HttpRequest& request, HttpResponse& response);
  virtual void postInitialize(HttpRequest& request, HttpResponse& response);
  virtual void postFetchResearchData(HttpRequest& request, HttpResponse& response);
  virtual void getDownloadUserContext(HttpRequest& request, HttpResponse& response);
  virtual void postUploadUserContext(HttpRequest& request, HttpResponse& response);
  virtual void getUserContexts(HttpRequest& request, HttpResponse& response);
  virtual void postCreateUserContext(HttpRequest& request, HttpResponse& response);
  virtual void postUpdateConfiguration(HttpRequest& request, HttpResponse& response);

  // Portfolio and research views.
  virtual void getPositions(HttpRequest& request, HttpResponse& response);
  virtual void getPortfolio(HttpRequest& request, HttpResponse& response);
  virtual void getCorrelation(HttpRequest& request, HttpResponse& response);
  virtual void getConfiguration(HttpRequest& request, HttpResponse& response);
  virtual void getWatchlist(HttpRequest& request, HttpResponse& response);
  virtual void getSymbolAnalytics(HttpRequest& request, HttpResponse& response);

  // The payload of the request's live session; throws HttpError 403 without one.
  virtual SessionSettings authenticate(HttpRequest& request, HttpResponse& response);

  // The listening port.
  virtual std::uint16_t Port() const;

  // The threads that work inside start-up and inside one answer is spread over.
  std::size_t m_workThreads;
  Users m_users;
  // Each user's workspaces by user name.
  std::map<std::string, UserRuntime> m_runtime;

 private:
  // Loads every user's workspaces, creating "Core" where there is none, and reruns each.
  void loadWorkspaces();
};

}  // namespace velmora

#pragma once

#include <string>
#include <vector>

namespace velmora::testing {

// One route of the app; `gated` when it answers only a signed-in session.
struct AppRoute {
  std::string method;
  std::string path;
  bool gated = true;
};

// The app's routes in the order of its route table.
inline const std::vector<AppRoute> APP_ROUTES{
    {"POST", "/app/register", false},
    {"POST", "/app/login", false},
    {"POST", "/app/logout"},
    {"GET", "/app/session_status", false},
    {"POST", "/app/delete_user_runtime"},
    {"POST", "/app/switch_user_context"},
    {"POST", "/app/initialize_user_context"},
    {"POST", "/app/fetch_research_data"},
    {"GET", "/app/download_user_context"},
    {"POST", "/app/upload_user_context"},
    {"GET", "/app/list_user_contexts"},
    {"POST", "/app/create_user_context"},
    {"POST", "/app/update_configuration"},
    {"GET", "/app/positions"},
    {"GET", "/app/portfolio"},
    {"GET", "/app/correlation"},
    {"GET", "/app/configuration"},
    {"GET", "/app/watchlist"},
    {"GET", "/app/symbol_analytics"},
};

// The gated routes, in table order.
inline std::vector<AppRoute> gatedRoutes() {
  std::vector<AppRoute> gated;
  for (const AppRoute& route : APP_ROUTES) {
    if (route.gated) {
      gated.push_back(route);
    }
  }
  return gated;
}

}  // namespace velmora::testing

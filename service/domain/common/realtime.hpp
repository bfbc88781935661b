#pragma once
// Real-time events sent by clients (`message.send`, `typing`, ...). Each area registers a
// handler per event name; app/ runs it in one transaction with the connection's caller, like
// an HTTP request, and answers the acknowledgement (when the client asked for one) with the
// returned JSON. A domain::Error thrown by the handler becomes
// {"ok": false, "error": {"code", "message"}}.
#include "domain/common/context.hpp"

#include <functional>
#include <map>
#include <string>

namespace wendro::domain {

class RealtimeHandlers {
 public:
  using Handler = std::function<nlohmann::json(Context&, const nlohmann::json& payload)>;

  void on(const std::string& event, Handler handler) { handlers_[event] = std::move(handler); }
  const Handler* find(const std::string& event) const {
    auto it = handlers_.find(event);
    return it == handlers_.end() ? nullptr : &it->second;
  }

 private:
  std::map<std::string, Handler> handlers_;
};

}  // namespace wendro::domain

#pragma once
// Pushes events to connected clients. The domain talks only to this interface; app/ implements
// it over the real-time channel (one room per user).
#include <nlohmann/json.hpp>

#include <functional>
#include <string>
#include <vector>

namespace wendro::domain {

class Notifier {
 public:
  virtual ~Notifier() = default;
  // Every connection of one user.
  virtual void to_user(const std::string& user_id, const std::string& event,
                       const nlohmann::json& payload) = 0;
  // Every connection of every member of a conversation (members as of the change).
  virtual void to_conversation(const std::string& conversation_id,
                               const std::vector<std::string>& member_ids, const std::string& event,
                               const nlohmann::json& payload) = 0;
  // A session was signed out or revoked: its open connections are closed at once.
  virtual void session_ended(const std::string& session_id) { (void)session_id; }
};

// Holds events raised inside a transaction and hands them on only after it commits, so no
// client ever hears of a change that was rolled back.
class DeferredNotifier final : public Notifier {
 public:
  void to_user(const std::string& user_id, const std::string& event,
               const nlohmann::json& payload) override {
    pending_.push_back([=](Notifier& n) { n.to_user(user_id, event, payload); });
  }
  void to_conversation(const std::string& conversation_id,
                       const std::vector<std::string>& member_ids, const std::string& event,
                       const nlohmann::json& payload) override {
    pending_.push_back(
        [=](Notifier& n) { n.to_conversation(conversation_id, member_ids, event, payload); });
  }
  void session_ended(const std::string& session_id) override {
    pending_.push_back([=](Notifier& n) { n.session_ended(session_id); });
  }
  void flush(Notifier& target) {
    auto items = std::move(pending_);
    pending_.clear();
    for (auto& f : items) f(target);
  }
  void discard() { pending_.clear(); }

 private:
  std::vector<std::function<void(Notifier&)>> pending_;
};

// A notifier that drops everything (seeding, tools).
class NullNotifier final : public Notifier {
 public:
  void to_user(const std::string&, const std::string&, const nlohmann::json&) override {}
  void to_conversation(const std::string&, const std::vector<std::string>&, const std::string&,
                       const nlohmann::json&) override {}
};

}  // namespace wendro::domain

/*
 * Builds the chat-completions adapter behind SummaryModel, and makeSummaryModel returns it only
 * when an endpoint URL is set. summarise sends a fixed system instruction and the conversation in
 * one JSON POST, then reads the text at choices[0].message.content. An atomic flag lets only one
 * request run at a time per adapter. A concurrent call, a non-200 status, an unparsable or wrongly
 * shaped answer, or any thrown exception each yield nullopt.
 */
#include "domain/threads/summary_model.hpp"

#include <nlohmann/json.hpp>

#include <atomic>

#include "domain/auth/http_client.hpp"

namespace wendro::domain::threads {

namespace {

constexpr const char* kInstruction =
    "Resume el resultado de esta conversación en pocas frases, en el idioma en que está "
    "escrita, para publicarlo en la conversación de origen. Responde solo con el resumen.";

class ChatCompletionsModel final : public SummaryModel {
 public:
  explicit ChatCompletionsModel(SummaryModelSettings s) : s_(std::move(s)) {}

  std::optional<std::string> summarise(const std::string& conversation) override {
    nlohmann::json messages = nlohmann::json::array();
    messages.push_back({{"role", "system"}, {"content", kInstruction}});
    messages.push_back({{"role", "user"}, {"content", conversation}});
    // The request carries a model field only when one is configured, and a bearer header only when
    // a key is set.
    nlohmann::json request = {{"messages", messages}, {"temperature", 0.2}};
    if (!s_.model.empty()) request["model"] = s_.model;
    std::map<std::string, std::string> headers = {{"Content-Type", "application/json"},
                                                  {"Accept", "application/json"}};
    if (!s_.apiKey.empty()) headers["Authorization"] = "Bearer " + s_.apiKey;
    // The call blocks one of the service's few worker threads: one at a time, and anyone
    // asking meanwhile gets the digest instead of waiting.
    if (busy_.exchange(true)) return std::nullopt;
    // Clears busy_ on every exit after a successful exchange, including the returns and the catch.
    // A caller refused above returns before this guard exists, so it never clears a flag another
    // call holds.
    struct Release {
      std::atomic<bool>& flag;
      ~Release() { flag = false; }
    } release{busy_};
    try {
      const auto res = auth::http_request("POST", s_.url, headers, request.dump());
      if (res.status != 200) return std::nullopt;
      // Parsing with exceptions off turns a malformed body into a discarded value, which the check
      // below rejects without reaching the catch.
      const auto answer = nlohmann::json::parse(res.body, nullptr, false);
      static const nlohmann::json::json_pointer kContent("/choices/0/message/content");
      // The pointer must resolve and hold a string. Checking contains first means a missing path
      // returns nullopt rather than being read.
      if (answer.is_discarded() || !answer.contains(kContent) || !answer[kContent].is_string())
        return std::nullopt;
      return answer[kContent].get<std::string>();
    } catch (const std::exception&) {
      // Unreachable model, bad address, broken answer: the caller falls back to the digest.
      return std::nullopt;
    }
  }

 private:
  SummaryModelSettings s_;
  std::atomic<bool> busy_{false};
};

}  // namespace

std::shared_ptr<SummaryModel> makeSummaryModel(const SummaryModelSettings& settings) {
  if (settings.url.empty()) return nullptr;
  return std::make_shared<ChatCompletionsModel>(settings);
}

}  // namespace wendro::domain::threads

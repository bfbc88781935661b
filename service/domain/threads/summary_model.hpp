#pragma once
// The language model that drafts a thread's result. Only this interface is seen by the rest of
// the service; the adapter behind it is chosen by settings, and none is configured by default.
#include <memory>
#include <optional>
#include <string>

namespace wendro::domain::threads {

class SummaryModel {
 public:
  virtual ~SummaryModel() = default;
  // A short summary of `conversation` (lines "Name: text", newest last); nothing when the model
  // could not answer. Never throws.
  virtual std::optional<std::string> summarise(const std::string& conversation) = 0;
};

struct SummaryModelSettings {
  // A chat-completions endpoint (POST JSON {model, messages} → {choices[0].message.content}),
  // http:// or https://. Empty: no model.
  std::string url;
  std::string apiKey;  // sent as a bearer token; never logged
  std::string model;
};

// The adapter for `settings`; null when no endpoint is configured.
std::shared_ptr<SummaryModel> makeSummaryModel(const SummaryModelSettings& settings);

}  // namespace wendro::domain::threads

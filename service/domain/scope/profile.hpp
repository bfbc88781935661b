#pragma once
// The signed-in person's own profile and personal settings (/me ...).
#include "domain/common/context.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace wendro::domain::scope {

// Each takes already validated fields; absent keys of `fields` stay unchanged.
nlohmann::json update_profile(Context& ctx, const nlohmann::json& fields);
nlohmann::json set_availability(Context& ctx, const std::optional<std::string>& mode,
                                std::optional<int64_t> until,
                                const std::optional<std::string>& until_text);
nlohmann::json set_dnd(Context& ctx, std::optional<int64_t> until);
nlohmann::json set_sleep(Context& ctx, const nlohmann::json& fields);
nlohmann::json set_sounds(Context& ctx, const nlohmann::json& fields);
nlohmann::json personal_preferences(Context& ctx);
nlohmann::json replace_personal_preferences(Context& ctx, const nlohmann::json& prefs);
nlohmann::json patch_personal_preferences(Context& ctx, const nlohmann::json& patch);
nlohmann::json blocked_users(Context& ctx);

}  // namespace wendro::domain::scope

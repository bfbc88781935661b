#pragma once
// Organisations, workspaces, people, guests, agents and invitations, and the account's working
// set (`Bootstrap`). Every read and write checks that the caller may see the thing: a stranger
// gets `not_found`.
#include "domain/auth/mailer.hpp"
#include "domain/common/context.hpp"
#include "domain/common/services.hpp"

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace wendro::domain::scope {

// ---- organisations -------------------------------------------------------------------------
// Creates an organisation with its home workspace; `owner_id` becomes its owner and, when the
// owner has no home organisation yet, it becomes theirs.
std::string create_organization(Context& ctx, const std::string& name, const std::string& owner_id,
                                const std::optional<std::string>& verified_domain = std::nullopt);
// Adds a person to an organisation (and its home workspace). Idempotent.
void join_organization(Context& ctx, const std::string& org_id, const std::string& user_id,
                       const std::string& role);
struct DomainOrg {
  std::string id;
  std::string name;
  std::string join_policy;
};
std::optional<DomainOrg> organization_for_email(Context& ctx, const std::string& email);
std::string organization_name(Context& ctx, const std::string& org_id);

nlohmann::json organization_json(Context& ctx, const std::string& org_id,
                                 const std::string& viewer);
nlohmann::json set_join_policy(Context& ctx, const std::string& org_id, const std::string& policy);
nlohmann::json set_reaction_actions(Context& ctx, const std::string& org_id, bool on);

// ---- workspaces ----------------------------------------------------------------------------
struct WorkspaceInput {
  std::string name;
  std::optional<std::string> department;
  std::optional<std::string> glyph;
  std::optional<std::string> org_id;
};
nlohmann::json create_workspace(Context& ctx, const WorkspaceInput& in);
nlohmann::json workspace_json(Context& ctx, const std::string& workspace_id,
                              const std::string& viewer);
nlohmann::json set_workspace_pinned(Context& ctx, const std::string& workspace_id, bool pinned);
// Adds a person to a workspace (and the workspace's organisations set when needed).
void add_workspace_member(Context& ctx, const std::string& workspace_id, const std::string& user_id,
                          const std::string& role, std::optional<int64_t> guest_until);

// ---- people --------------------------------------------------------------------------------
nlohmann::json person_json(Context& ctx, const std::string& user_id);
nlohmann::json me_json(Context& ctx, const std::string& user_id);
// The ids of everyone the user may see (shares an organisation, an active workspace
// membership or a conversation), the user included.
std::vector<std::string> visible_people(Context& ctx, const std::string& user_id);
bool can_see_person(Context& ctx, const std::string& viewer, const std::string& other);

// ---- agents ----
// An optional "@", then a letter or digit, then letters, digits, blanks, ".", "_" or "-".
bool valid_agent_name(const std::string& name);

// "a.b.c" as one comparable number, a·10000 + b·100 + c (the desktop client compares its own
// version the same way); null when the text is not three numbers.
nlohmann::json version_build(const std::string& version);

nlohmann::json list_agents(Context& ctx, const std::string& org_id);
// Answers the agent and its token (shown once).
nlohmann::json create_agent(Context& ctx, const std::string& org_id, const std::string& name,
                            const std::optional<std::string>& title);
nlohmann::json rotate_agent_token(Context& ctx, const std::string& org_id,
                                  const std::string& agent_id);
void disable_agent(Context& ctx, const std::string& org_id, const std::string& agent_id);

// ---- invitations ---------------------------------------------------------------------------
struct InvitationInput {
  std::string scope;  // "workspaces" or "organizations"
  std::string scope_id;
  std::optional<std::string> email;
  std::string role = "member";
  std::vector<std::string> conversation_ids;
  int64_t expires_in_days = 7;
  std::optional<int64_t> access_until;
  std::string history = "now";
  std::string lang = "es";
  bool multi_use = false;
  std::optional<std::string> workspace_id;  // organisation invitations only
};
// Answers the invitation with its one-time `token` and `link`.
nlohmann::json create_invitation(Context& ctx, const Settings& s, auth::Mailer& mailer,
                                 const InvitationInput& in);
nlohmann::json list_invitations(Context& ctx, const std::string& scope,
                                const std::string& scope_id);
nlohmann::json resend_invitation(Context& ctx, const Settings& s, auth::Mailer& mailer,
                                 const std::string& scope, const std::string& scope_id,
                                 const std::string& invitation_id);
void revoke_invitation(Context& ctx, const std::string& scope, const std::string& scope_id,
                       const std::string& invitation_id);
nlohmann::json preview_invitation(Context& ctx, const std::string& token);
nlohmann::json preview_org_invitation(Context& ctx, const std::string& token);
// Puts a person into a conversation on the inviter's behalf (provided by the conversations
// area): (ctx, conversationId, userId, inviterId, history).
using ConversationJoiner = std::function<void(Context&, const std::string&, const std::string&,
                                              const std::string&, const std::string&)>;
// Accepts for the caller: answers conversationIds and workspaceId.
nlohmann::json accept_invitation(Context& ctx, const std::string& token,
                                 const ConversationJoiner& join);
// The organisation an organisation invitation grants, when the token is valid for `email`.
std::optional<std::string> org_of_valid_org_invitation(Context& ctx, const std::string& token,
                                                       const std::string& email);
// Marks one use of an organisation invitation by a new account.
void consume_org_invitation(Context& ctx, const std::string& token, const std::string& user_id);

// ---- the working set -----------------------------------------------------------------------
// Conversations part of Bootstrap, provided by the conversations area.
using ConversationLister = std::function<nlohmann::json(Context&, const std::string& user_id)>;
nlohmann::json bootstrap(Context& ctx, const ConversationLister& conversations);

// Access helpers (throw not_found for strangers, forbidden for members without the role).
std::string require_org_role(Context& ctx, const std::string& org_id,
                             const std::vector<std::string>& roles);
std::string require_workspace_role(Context& ctx, const std::string& workspace_id,
                                   const std::vector<std::string>& roles);

// Tells each user's connections that their scope changed (reload Bootstrap).
void announce_scope_changed(Context& ctx, const std::vector<std::string>& user_ids);

}  // namespace wendro::domain::scope

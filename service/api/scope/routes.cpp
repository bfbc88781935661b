/*
 * Registers the routes of the account's own scope: bootstrap, profile and personal settings,
 * organisation settings and agents, workspaces and invitations. Body handlers follow one pattern:
 * an ObjectReader over req.body collects problems in Issues, finish is called after all reads, and
 * throw_if_any runs before the domain call. A bad request therefore fails before any domain
 * function runs. Handlers need user access unless given Access::public_, which only the app
 * version and the two invitation previews use. Settings and mailer are captured by reference, so
 * they must outlive the router, while hooks are copied into the handlers that need them.
 */
#include "api/scope/routes.hpp"

#include "api/validate.hpp"
#include "domain/common/ids.hpp"
#include "domain/scope/profile.hpp"

namespace wendro::api::scope {

namespace ds = domain::scope;
using nlohmann::json;

namespace {

// Only the two plural scope names pass; any other first segment of a "/{scope}/..." route answers
// 404, as an unknown route would.
std::string scope_param(const Request& req) {
  const std::string& s = req.param("scope");
  if (s != "workspaces" && s != "organizations") throw domain::not_found();
  return s;
}

// Values accepted for messageSound, "none" among them; null is accepted separately by the nullable
// reader.
const std::vector<std::string> kSounds = {"pop",     "gota",   "campana", "marimba", "burbuja",
                                          "cristal", "acorde", "silbido", "tambor",  "brisa",
                                          "energy",  "spark",  "portal",  "victory", "none"};
// Digits, '+', spaces, parentheses, dots and hyphens only; the empty string also matches.
const char* kPhonePattern = R"(^[+0-9 ().\-]*$)";
// 24-hour HH:MM from 00:00 to 23:59, with two-digit hours.
const char* kClockPattern = R"(^([01]\d|2[0-3]):[0-5]\d$)";

}  // namespace

void register_routes(Router& router, domain::Services& services, domain::auth::Mailer& mailer,
                     Hooks hooks) {
  // A reference into services, captured by reference below, so services must outlive the router.
  const domain::Settings& s = services.settings;

  router.get("/bootstrap", [hooks](Request&, domain::Context& ctx) {
    return Response::ok(ds::bootstrap(ctx, hooks.conversations));
  });

  // ---- profile ----
  router.patch("/me", [](Request& req, domain::Context& ctx) {
    Issues issues;
    ObjectReader in(req.body, issues);
    json fields = json::object();
    // Adds a nullable field only when its key was sent: a value sets it, an explicit null stores
    // JSON null, and an absent key leaves fields without it, so update_profile gets only what
    // changed.
    auto put = [&](const char* key, const Field<std::string>& f) {
      if (!f.present) return;
      fields[key] = f.value ? json(*f.value) : json(nullptr);
    };
    put("phone", in.nullable_string("phone", {.max = 40,
                                              .trim = true,
                                              .pattern = kPhonePattern,
                                              .pattern_message = "Teléfono inválido"}));
    put("company", in.nullable_string("company", {.max = 120, .trim = true}));
    put("bio", in.nullable_string("bio", {.max = 1000, .trim = true}));
    // name cannot be cleared: it uses the non-nullable reader and is set only when a value comes
    // back.
    if (auto name = in.string("name", {.min = 2, .max = 120, .trim = true})) fields["name"] = *name;
    put("title", in.nullable_string("title", {.max = 120, .trim = true}));
    put("area", in.nullable_string("area", {.max = 120, .trim = true}));
    if (auto d = in.boolean("linkDigest")) fields["linkDigest"] = *d;
    in.finish();
    issues.throw_if_any();
    return Response::ok(ds::update_profile(ctx, fields));
  });

  router.put("/me/availability", [](Request& req, domain::Context& ctx) {
    Issues issues;
    ObjectReader in(req.body, issues);
    auto mode = in.nullable_enumeration("mode", {"available", "busy", "focus", "dnd", "rest"});
    // The key is required but null is allowed; the issue is added only when the key is absent.
    if (!mode.present) issues.add("mode", "Requerido");
    auto until = in.nullable_instant("until", true);
    std::optional<std::string> until_text;
    // Alongside the parsed instant, the domain gets the text exactly as sent, read back from
    // req.body where the reader already found a value.
    if (until.value) until_text = req.body["until"].get<std::string>();
    in.finish();
    issues.throw_if_any();
    return Response::ok(ds::set_availability(ctx, mode.value, until.value, until_text));
  });

  router.put("/me/dnd", [](Request& req, domain::Context& ctx) {
    Issues issues;
    ObjectReader in(req.body, issues);
    auto until = in.nullable_instant("until", true);
    // The key is required, yet null is accepted, and set_dnd receives it as an empty until.
    if (!until.present) issues.add("until", "Requerido");
    in.finish();
    issues.throw_if_any();
    return Response::ok(ds::set_dnd(ctx, until.value));
  });

  router.put("/me/sleep", [](Request& req, domain::Context& ctx) {
    Issues issues;
    ObjectReader in(req.body, issues);
    // Only keys that were sent go into f, so set_sleep receives a partial update.
    json f = json::object();
    if (auto v = in.boolean("on")) f["on"] = *v;
    if (auto v = in.string("start", {.pattern = kClockPattern, .pattern_message = "Hora inválida"}))
      f["start"] = *v;
    if (auto v = in.string("end", {.pattern = kClockPattern, .pattern_message = "Hora inválida"}))
      f["end"] = *v;
    if (auto v = in.string("tz", {.min = 1, .max = 64})) f["tz"] = *v;
    if (auto v = in.boolean("tzAuto")) f["tzAuto"] = *v;
    in.finish();
    issues.throw_if_any();
    return Response::ok(ds::set_sleep(ctx, f));
  });

  router.put("/me/sounds", [](Request& req, domain::Context& ctx) {
    Issues issues;
    ObjectReader in(req.body, issues);
    json f = json::object();
    auto ms = in.nullable_enumeration("messageSound", kSounds);
    // A sent null becomes JSON null; an absent key is left out of f.
    if (ms.present) f["messageSound"] = ms.value ? json(*ms.value) : json(nullptr);
    auto rt = in.nullable_enumeration("ringtone", {"clasico", "suave", "marimba"});
    if (rt.present) f["ringtone"] = rt.value ? json(*rt.value) : json(nullptr);
    in.finish();
    issues.throw_if_any();
    return Response::ok(ds::set_sounds(ctx, f));
  });

  router.get("/me/personal-preferences", [](Request&, domain::Context& ctx) {
    return Response::ok(ds::personal_preferences(ctx));
  });
  router.put("/me/personal-preferences", [](Request& req, domain::Context& ctx) {
    // Both write routes pass req.body straight to the domain, with no reader here.
    return Response::ok(ds::replace_personal_preferences(ctx, req.body));
  });
  router.patch("/me/personal-preferences", [](Request& req, domain::Context& ctx) {
    return Response::ok(ds::patch_personal_preferences(ctx, req.body));
  });

  router.get("/blocks",
             [](Request&, domain::Context& ctx) { return Response::ok(ds::blocked_users(ctx)); });

  router.get("/app-version",
             [&s](Request& req, domain::Context&) {
               Issues issues;
               QueryReader q(req.query, issues);
               auto platform = q.enumeration("platform", {"mac", "windows"});
               q.enumeration("lang", {"es", "en"});
               issues.throw_if_any();
               // With no platform, the comparison is false and the windows URL is picked, but url
               // is still answered as null because platform is empty; an empty configured URL also
               // answers null.
               const std::string& url = platform == "mac" ? s.app_url_mac : s.app_url_windows;
               return Response::ok({{"version", s.app_version},
                                    {"latestBuild", ds::version_build(s.app_version)},
                                    {"platform", platform ? json(*platform) : json(nullptr)},
                                    {"url", platform && !url.empty() ? json(url) : json(nullptr)},
                                    {"notes", nullptr}});
             },
             {.access = Access::public_});

  // ---- organisations ----
  router.put("/organizations/{id}/join-policy", [](Request& req, domain::Context& ctx) {
    auto id = path_uuid(req, "id");
    Issues issues;
    ObjectReader in(req.body, issues);
    auto p = in.enumeration("joinPolicy", {"invite", "auto"}, true);
    in.finish();
    issues.throw_if_any();
    return Response::ok(ds::set_join_policy(ctx, id, *p));
  });

  router.put("/organizations/{id}/reaction-actions", [](Request& req, domain::Context& ctx) {
    auto id = path_uuid(req, "id");
    Issues issues;
    ObjectReader in(req.body, issues);
    auto on = in.boolean("reactionActions", true);
    in.finish();
    issues.throw_if_any();
    return Response::ok(ds::set_reaction_actions(ctx, id, *on));
  });

  router.get("/organizations/{id}/agents", [](Request& req, domain::Context& ctx) {
    return Response::ok(ds::list_agents(ctx, path_uuid(req, "id")));
  });

  router.post("/organizations/{id}/agents", [hooks](Request& req, domain::Context& ctx) {
    auto id = path_uuid(req, "id");
    Issues issues;
    ObjectReader in(req.body, issues);
    auto name = in.string("name", {.min = 2, .max = 40, .trim = true, .required = true});
    // Names that pass the length check but fail valid_agent_name get this message and are dropped,
    // so throw_if_any refuses the request.
    if (name && !ds::valid_agent_name(*name)) {
      issues.add("name", "Usa letras, números, espacio, punto, guion o guion bajo");
      name.reset();
    }
    auto title = in.string("title", {.max = 80, .trim = true});
    auto convs = in.uuid_array("conversationIds", {.max = 50});
    in.finish();
    issues.throw_if_any();
    json out = ds::create_agent(ctx, id, *name, title);
    // Each listed conversation is joined with the new agent's id, the caller's user id and "now"
    // inside the request's transaction, so a domain::Error thrown by a join also rolls back the
    // agent.
    if (convs && hooks.join_conversation)
      for (const auto& c : *convs)
        hooks.join_conversation(ctx, c, out["agent"]["id"], ctx.me().user_id, "now");
    return Response::ok(out, 201);
  });

  router.post("/organizations/{id}/agents/{agentId}/token", [](Request& req, domain::Context& ctx) {
    return Response::ok(
        ds::rotate_agent_token(ctx, path_uuid(req, "id"), path_uuid(req, "agentId")));
  });

  router.del("/organizations/{id}/agents/{agentId}", [](Request& req, domain::Context& ctx) {
    ds::disable_agent(ctx, path_uuid(req, "id"), path_uuid(req, "agentId"));
    return Response::ok({{"ok", true}});
  });

  // ---- workspaces ----
  router.post("/workspaces", [](Request& req, domain::Context& ctx) {
    Issues issues;
    ObjectReader in(req.body, issues);
    ds::WorkspaceInput w;
    w.name = in.string("name", {.min = 2, .max = 120, .trim = true, .required = true}).value_or("");
    w.department = in.string("department", {.max = 160, .trim = true});
    w.glyph = in.string("glyph", {.max = 4, .trim = true});
    w.org_id = in.uuid("orgId");
    in.finish();
    issues.throw_if_any();
    return Response::ok(ds::create_workspace(ctx, w), 201);
  });

  router.put("/workspaces/{id}/prefs", [](Request& req, domain::Context& ctx) {
    auto id = path_uuid(req, "id");
    Issues issues;
    ObjectReader in(req.body, issues);
    auto pinned = in.boolean("pinned", true);
    in.finish();
    issues.throw_if_any();
    return Response::ok(ds::set_workspace_pinned(ctx, id, *pinned));
  });

  // ---- invitations ----
  router.post("/{scope}/{id}/invitations", [&s, &mailer](Request& req, domain::Context& ctx) {
    ds::InvitationInput inv;
    // scope_param runs first, so an unknown scope gives 404 before any body check.
    inv.scope = scope_param(req);
    inv.scope_id = path_uuid(req, "id");
    bool org = inv.scope == "organizations";
    Issues issues;
    ObjectReader in(req.body, issues);
    inv.email = in.email("email");
    // Organisations offer no guest role; when no role is sent, member is used.
    inv.role = in.enumeration("role", org ? std::vector<std::string>{"member", "admin"}
                                          : std::vector<std::string>{"member", "guest", "admin"})
                   .value_or("member");
    inv.conversation_ids =
        in.uuid_array("conversationIds", {.max = 50}).value_or(std::vector<std::string>{});
    // Default lifetime is 14 days for organisations and 7 for workspaces; a sent value must lie
    // within 1 to 60.
    inv.expires_in_days = in.integer("expiresInDays", {.min = 1, .max = 60}).value_or(org ? 14 : 7);
    // accessUntil is read only for workspaces, and workspaceId only for organisations.
    if (!org) inv.access_until = in.instant("accessUntil", true);
    inv.history = in.enumeration("history", {"now", "all"}).value_or("now");
    inv.lang = in.enumeration("lang", {"es", "en"}).value_or("es");
    inv.multi_use = in.boolean("multiUse").value_or(false);
    if (org) inv.workspace_id = in.uuid("workspaceId");
    in.finish();
    issues.throw_if_any();
    return Response::ok(ds::create_invitation(ctx, s, mailer, inv), 201);
  });

  router.get("/{scope}/{id}/invitations", [](Request& req, domain::Context& ctx) {
    return Response::ok(ds::list_invitations(ctx, scope_param(req), path_uuid(req, "id")));
  });

  router.post("/{scope}/{id}/invitations/{invitationId}/resend",
              [&s, &mailer](Request& req, domain::Context& ctx) {
                return Response::ok(ds::resend_invitation(ctx, s, mailer, scope_param(req),
                                                          path_uuid(req, "id"),
                                                          path_uuid(req, "invitationId")));
              });

  router.del("/{scope}/{id}/invitations/{invitationId}", [](Request& req, domain::Context& ctx) {
    ds::revoke_invitation(ctx, scope_param(req), path_uuid(req, "id"),
                          path_uuid(req, "invitationId"));
    return Response::ok({{"ok", true}});
  });

  // Public, so the token in the path is all that identifies the invitation; req.param gives it
  // percent-decoded.
  router.get("/invitations/{token}",
             [](Request& req, domain::Context& ctx) {
               return Response::ok(ds::preview_invitation(ctx, req.param("token")));
             },
             {.access = Access::public_});

  router.get("/org-invitations/{token}",
             [](Request& req, domain::Context& ctx) {
               return Response::ok(ds::preview_org_invitation(ctx, req.param("token")));
             },
             {.access = Access::public_});

  // Unlike the previews, accepting needs a valid bearer token, since access stays at the default
  // user level.
  router.post("/invitations/{token}/accept", [hooks](Request& req, domain::Context& ctx) {
    return Response::ok(ds::accept_invitation(ctx, req.param("token"), hooks.join_conversation));
  });
}

}  // namespace wendro::api::scope

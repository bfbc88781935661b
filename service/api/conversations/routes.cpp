/*
 * Registers the conversation HTTP routes: creating group conversations, direct chats, notes,
 * member management, per-user preferences, read markers and an organisation oversight view. Each
 * handler takes UUIDs from the path with path_uuid and reads the body with an ObjectReader that
 * gathers Issues, which are thrown before any domain call. createGroup is the involved one: it
 * resolves a target (an organisation, an existing workspace or a new company workspace) into a
 * workspace id, creates the conversation there and then issues link or e-mail invitations to it.
 * markTreeRead walks its list by hand so that every element's problems are reported under its own
 * index.
 */
#include "api/conversations/routes.hpp"

#include "api/validate.hpp"
#include "domain/common/ids.hpp"
#include "domain/conversations/conversations.hpp"
#include "domain/conversations/oversight.hpp"
#include "domain/conversations/scope_view.hpp"
#include "domain/scope/scope.hpp"

namespace wendro::api::conversations {

namespace dc = domain::conversations;
using nlohmann::json;

namespace {

// These are the allowed notification sound names, "none" included. setPrefs also accepts null for
// this key.
const std::vector<std::string> kSounds = {"pop",     "gota",   "campana", "marimba", "burbuja",
                                          "cristal", "acorde", "silbido", "tambor",  "brisa",
                                          "energy",  "spark",  "portal",  "victory", "none"};

// The name is required, 2 to 120 characters after trimming; kind defaults to "group" and memberIds
// to an empty list of at most 500. Only the level's value is kept, so an explicit null and an
// absent key look the same. The caller must still call finish().
dc::GroupInput readGroup(ObjectReader& in) {
  dc::GroupInput g;
  g.name = in.string("name", {.min = 2, .max = 120, .trim = true, .required = true}).value_or("");
  g.kind = in.enumeration("kind", {"group", "internal"}).value_or("group");
  g.level = in.nullable_enumeration("level", {"directivo", "operativo"}).value;
  g.memberIds = in.uuid_array("memberIds", {.max = 500}).value_or(std::vector<std::string>{});
  return g;
}

Response createInWorkspace(Request& req, domain::Context& ctx) {
  const std::string ws = path_uuid(req, "workspaceId");
  Issues issues;
  ObjectReader in(req.body, issues);
  const dc::GroupInput g = readGroup(in);
  in.finish();
  issues.throw_if_any();
  // A successful creation answers 201.
  return Response::ok(dc::createInWorkspace(ctx, ws, g), 201);
}

Response createGroup(Request& req, domain::Context& ctx, const domain::Settings& settings,
                     domain::auth::Mailer& mailer) {
  Issues issues;
  ObjectReader in(req.body, issues);
  dc::GroupInput g;
  g.name = in.string("name", {.min = 2, .max = 120, .trim = true, .required = true}).value_or("");
  ObjectReader target = in.object("target", true);
  // The target kind is required, and each kind reads only its own keys. For "org" the orgId is
  // optional, "workspace" needs a workspaceId, and "company" needs a companyName with an optional
  // orgId.
  const auto kind = target.enumeration("kind", {"org", "workspace", "company"}, true);
  std::optional<std::string> orgId, workspaceId;
  if (kind == "org") orgId = target.uuid("orgId");
  if (kind == "workspace") workspaceId = target.uuid("workspaceId", true);
  std::optional<std::string> companyName;
  if (kind == "company") {
    companyName =
        target.string("companyName", {.min = 2, .max = 120, .trim = true, .required = true});
    orgId = target.uuid("orgId");
  }
  target.finish();
  g.memberIds = in.uuid_array("memberIds", {.max = 500}).value_or(std::vector<std::string>{});
  const auto emails = in.email_array("inviteEmails", {.max = 50});
  std::string inviteRole = in.enumeration("inviteRole", {"member", "guest"}).value_or("member");
  // The boolean "internal" chooses the kind here; readGroup's "kind" key is not used.
  g.kind = in.boolean("internal").value_or(false) ? "internal" : "group";
  const bool shareLink = in.boolean("shareLink").value_or(false);
  const std::string lang = in.enumeration("lang", {"es", "en"}).value_or("es");
  in.finish();
  issues.throw_if_any();

  // A new workspace is created with the company's name and the optional org, and the company is
  // recorded as its counterpart.
  if (kind == "company") {
    // A new shared space with a company that has not joined yet.
    const json ws =
        domain::scope::create_workspace(ctx, {*companyName, std::nullopt, std::nullopt, orgId});
    workspaceId = ws["id"].get<std::string>();
    dc::setCounterpart(ctx, *workspaceId, *companyName);
  }
  if (kind == "org") {
    const std::string& me = ctx.me().user_id;
    // Without an orgId the caller's primary organisation is used. A missing organisation, or one
    // where the caller has no role, both end in not_found.
    const auto org = orgId ? orgId : dc::primaryOrg(ctx, me);
    if (!org || !dc::orgRole(ctx, *org, me)) throw domain::not_found();
    workspaceId = dc::orgHomeWorkspace(ctx, *org);
    if (!workspaceId) throw domain::not_found();
    // Inside the organisation's own space, whoever comes from outside is a guest.
    inviteRole = "guest";
  }
  // Every target kind leaves workspaceId set by this point: "workspace" requires it, and the other
  // two branches assign it or throw.
  json out = dc::createInWorkspace(ctx, *workspaceId, g);
  const std::string conversationId = out["id"].get<std::string>();
  out["conversationId"] = conversationId;

  // Invitations to the new group, made in the same transaction: all of them or none.
  domain::scope::InvitationInput inv;
  inv.scope = "workspaces";
  inv.scope_id = *workspaceId;
  inv.role = inviteRole;
  inv.conversation_ids = {conversationId};
  inv.history = "all";
  inv.lang = lang;
  // A shared link can be used many times and lasts 14 days; its url and code are returned.
  if (shareLink) {
    inv.multi_use = true;
    inv.expires_in_days = 14;
    const json link = domain::scope::create_invitation(ctx, settings, mailer, inv);
    out["inviteUrl"] = link["url"];
    out["inviteCode"] = link["code"];
  }
  // Each address gets its own single-use invitation lasting 7 days. The response lists, per
  // address, whether the e-mail was sent and the invitation url.
  if (emails && !emails->empty()) {
    json sent = json::array();
    inv.multi_use = false;
    inv.expires_in_days = 7;
    for (const auto& email : *emails) {
      inv.email = email;
      const json one = domain::scope::create_invitation(ctx, settings, mailer, inv);
      sent.push_back({{"email", email}, {"emailSent", one["emailSent"]}, {"url", one["url"]}});
    }
    out["invitations"] = std::move(sent);
  }
  return Response::ok(out, 201);
}

Response openDirect(Request& req, domain::Context& ctx) {
  Issues issues;
  ObjectReader in(req.body, issues);
  const auto user = in.uuid("userId", true);
  in.finish();
  issues.throw_if_any();
  return Response::ok(dc::openDirect(ctx, *user));
}

Response createChat(Request& req, domain::Context& ctx) {
  Issues issues;
  ObjectReader in(req.body, issues);
  // One to 50 user ids are required; the name is optional.
  const auto users = in.uuid_array("userIds", {.min = 1, .max = 50, .required = true});
  const auto name = in.string("name", {.min = 2, .max = 120, .trim = true});
  in.finish();
  issues.throw_if_any();
  return Response::ok(dc::createChat(ctx, *users, name));
}

Response openNotes(Request& req, domain::Context& ctx) {
  // The request body must be empty.
  require_empty_body(req);
  return Response::ok(dc::openNotes(ctx));
}

Response addMembers(Request& req, domain::Context& ctx) {
  const std::string id = path_uuid(req, "conversationId");
  Issues issues;
  ObjectReader in(req.body, issues);
  // One to 200 users are accepted, and history defaults to "now".
  const auto users = in.uuid_array("userIds", {.min = 1, .max = 200, .required = true});
  const auto history = in.enumeration("history", {"now", "all"}).value_or("now");
  in.finish();
  issues.throw_if_any();
  return Response::ok(dc::addMembers(ctx, id, *users, history));
}

Response removeMember(Request& req, domain::Context& ctx) {
  const std::string id = path_uuid(req, "conversationId");
  // Both ids come from the path, and the route is registered with no body.
  return Response::ok(dc::removeMember(ctx, id, path_uuid(req, "userId")));
}

Response setAdmin(Request& req, domain::Context& ctx) {
  const std::string id = path_uuid(req, "conversationId");
  const std::string user = path_uuid(req, "userId");
  Issues issues;
  ObjectReader in(req.body, issues);
  // admin is a required boolean.
  const auto admin = in.boolean("admin", true);
  in.finish();
  issues.throw_if_any();
  return Response::ok(dc::setAdmin(ctx, id, user, *admin));
}

Response archive(Request& req, domain::Context& ctx) {
  const std::string id = path_uuid(req, "conversationId");
  require_empty_body(req);
  return Response::ok(dc::archive(ctx, id));
}

Response setPrefs(Request& req, domain::Context& ctx) {
  const std::string id = path_uuid(req, "conversationId");
  Issues issues;
  ObjectReader in(req.body, issues);
  dc::PrefsInput p;
  p.pinned = in.boolean("pinned");
  // The Set flags record whether the key appeared at all, so an explicit null stays
  // distinguishable from an omitted key. pinned and linkPreviews are plain optionals.
  const auto muted = in.nullable_instant("mutedUntil");
  p.mutedUntilSet = muted.present;
  p.mutedUntil = muted.value;
  p.linkPreviews = in.enumeration("linkPreviews", {"large", "compact", "none"});
  const auto sound = in.nullable_enumeration("sound", kSounds);
  p.soundSet = sound.present;
  p.sound = sound.value;
  in.finish();
  issues.throw_if_any();
  return Response::ok(dc::setPrefs(ctx, id, p));
}

Response markRead(Request& req, domain::Context& ctx) {
  const std::string id = path_uuid(req, "conversationId");
  Issues issues;
  ObjectReader in(req.body, issues);
  // seq must be at least 1 here, while markUnread accepts 0.
  const auto seq = in.integer("seq", {.min = 1, .required = true});
  in.finish();
  issues.throw_if_any();
  return Response::ok(dc::markRead(ctx, id, *seq));
}

Response markUnread(Request& req, domain::Context& ctx) {
  const std::string id = path_uuid(req, "conversationId");
  Issues issues;
  ObjectReader in(req.body, issues);
  const auto seq = in.integer("seq", {.min = 0, .required = true});
  in.finish();
  issues.throw_if_any();
  return Response::ok(dc::markUnread(ctx, id, *seq));
}

// items must be a list of 1 to 200 objects, each with a conversationId and a seq of at least 0.
// Each element is read with the prefix "items.<index>", so a bad third element is reported as
// "items.2". An element that is not an object is read as an empty object, so its missing fields
// are reported next to "Debe ser un objeto". Only elements with both fields valid are kept, and
// issues are thrown after the whole list is walked.
Response markTreeRead(Request& req, domain::Context& ctx) {
  const std::string id = path_uuid(req, "conversationId");
  Issues issues;
  ObjectReader in(req.body, issues);
  std::vector<dc::TreeItem> items;
  const json* raw = in.raw("items");
  // A null raw means the key is absent, which is reported as required; any other non-list value is
  // reported as not being a list.
  if (!raw || !raw->is_array()) {
    issues.add("items", raw ? "Debe ser una lista" : "Obligatorio");
  } else if (raw->empty() || raw->size() > 200) {
    issues.add("items", "Debe tener entre 1 y 200 elementos");
  } else {
    for (size_t i = 0; i < raw->size(); ++i) {
      const json& el = (*raw)[i];
      ObjectReader item(el.is_object() ? el : json::object(), issues, "items." + std::to_string(i));
      if (!el.is_object()) issues.add("items." + std::to_string(i), "Debe ser un objeto");
      const auto conv = item.uuid("conversationId", true);
      const auto seq = item.integer("seq", {.min = 0, .required = true});
      item.finish();
      if (conv && seq) items.push_back({*conv, *seq});
    }
  }
  in.finish();
  issues.throw_if_any();
  return Response::ok(dc::markTreeRead(ctx, id, items));
}

}  // namespace

void register_routes(Router& router, domain::Services& services, domain::auth::Mailer& mailer) {
  router.post("/workspaces/{workspaceId}/conversations", createInWorkspace);
  // services and mailer are captured by reference and must outlive the router.
  router.post("/groups", [&services, &mailer](Request& req, domain::Context& ctx) {
    return createGroup(req, ctx, services.settings, mailer);
  });
  router.post("/directs", openDirect);
  router.post("/chats", createChat);
  router.post("/me/notes", openNotes);
  router.post("/conversations/{conversationId}/members", addMembers);
  router.del("/conversations/{conversationId}/members/{userId}", removeMember,
             {.body = BodyKind::none});
  router.put("/conversations/{conversationId}/members/{userId}/admin", setAdmin);
  router.post("/conversations/{conversationId}/archive", archive);
  router.put("/conversations/{conversationId}/prefs", setPrefs);
  router.post("/conversations/{conversationId}/read", markRead);
  router.post("/conversations/{conversationId}/unread", markUnread);
  router.post("/conversations/{conversationId}/read-tree", markTreeRead);
  // The organisation id comes from the path, and the result is returned as is.
  router.get("/organizations/{orgId}/oversight", [](Request& req, domain::Context& ctx) {
    return Response::ok(dc::oversight(ctx, path_uuid(req, "orgId")));
  });
}

}  // namespace wendro::api::conversations

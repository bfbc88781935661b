/*
 * Creates threads and side conversations hanging from one message of an origin conversation, and
 * sends a thread's result back to that origin. derive and openSide both validate the anchor with
 * requireAnchor, choose members, insert the conversation and member rows, post system messages and
 * announce a scope change to each member. returnResult marks the thread returned exactly once and
 * posts the summary into the origin as a merged message. Result suggestions are split in two:
 * draftSuggestion reads under the request's transaction, and suggest may then call the model
 * outside it.
 */
#include "domain/threads/threads.hpp"

#include <algorithm>
#include <map>

#include "domain/common/ids.hpp"
#include "domain/conversations/access.hpp"
#include "domain/conversations/conversations.hpp"
#include "domain/conversations/scope_view.hpp"
#include "domain/messages/messages.hpp"
#include "domain/threads/summary_model.hpp"
#include "domain/threads/thread_text.hpp"

namespace wendro::domain::threads {

using conversations::Access;
using conversations::ConversationRow;
using nlohmann::json;

namespace {

// Length of the anchor excerpt quoted in system messages; names use 40.
constexpr size_t kSystemExcerpt = 140;
// Cap in UTF-16 units for the digest and for an accepted model summary alike.
constexpr size_t kMaxSummary = 4000;

struct Anchor {
  std::string id, authorId, body;
  int64_t seq = 0;
};

// The message a thread or side conversation hangs from: a text message of the origin that the
// caller can read, still there and not view-once.
Anchor requireAnchor(Context& ctx, const Access& origin, const std::string& messageId) {
  auto r = ctx.db.query_one(
      "SELECT id, seq, author_id, kind, body, deleted_at, view_once FROM messages WHERE id = ? "
      "AND conversation_id = ?",
      {messageId, origin.conversation.id});
  // Messages at or before historyFromSeq precede what the caller may read. They get the same
  // not-found answer as a missing or non-text message, so nothing about them shows.
  if (!r || r->i64(1) <= origin.me.read.historyFromSeq || r->str(3) != "text")
    throw not_found("Mensaje no encontrado o fuera de tu alcance");
  if (!r->is_null(5)) throw conflict("El mensaje fue eliminado");
  if (r->boolean(6))
    throw failure("view_once", "Un mensaje de una sola vista no abre conversaciones");
  return {r->str(0), r->str(2), r->str(4), r->i64(1)};
}

bool activeIn(Context& ctx, const ConversationRow& c, const std::string& userId) {
  // Outside a workspace everyone counts as active; inside one, workspace activity is checked per
  // user.
  return !c.workspaceId || conversations::activeInWorkspace(ctx, *c.workspaceId, userId);
}

// How people see the origin named: its name, or the names of its members.
std::string titleOf(Context& ctx, const ConversationRow& c) {
  // An unnamed origin falls back to its members' names, joined by ", " in memberIds order.
  if (c.name && !c.name->empty()) return *c.name;
  std::string names;
  for (const auto& u : conversations::memberIds(ctx.db, c.id))
    names += (names.empty() ? "" : ", ") + conversations::personName(ctx, u);
  return names;
}

struct NewConversation {
  std::string kind;
  std::optional<std::string> name, workspaceId, internalOrgId, level;
  std::string parentId, deriveKind;
  std::optional<std::string> deriveReason;
  std::string parentMessageId;
  int64_t parentMessageSeq = 0;
};

std::string insertConversation(Context& ctx, const NewConversation& c) {
  const std::string id = new_uuid();
  ctx.db.exec(
      "INSERT INTO conversations (id, kind, name, workspace_id, internal_org_id, level, parent_id, "
      "derive_kind, derive_reason, parent_message_id, parent_message_seq, created_by, created_at) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
      {id, c.kind, c.name, c.workspaceId, c.internalOrgId, c.level, c.parentId, c.deriveKind,
       c.deriveReason, c.parentMessageId, c.parentMessageSeq, ctx.me().user_id, ctx.now()});
  return id;
}

void insertMembers(Context& ctx, const std::string& conversationId,
                   const std::vector<std::string>& userIds) {
  const std::string& me = ctx.me().user_id;
  // is_admin is set only for the caller. ON CONFLICT DO NOTHING skips any row that is already
  // present.
  for (const auto& u : userIds)
    ctx.db.exec(
        "INSERT INTO conversation_members (conversation_id, user_id, is_admin, joined_at) VALUES "
        "(?, ?, ?, ?) ON CONFLICT DO NOTHING",
        {conversationId, u, u == me, ctx.now()});
}

// Linear lookup that keeps first-seen order, which becomes the order members are inserted.
void addOnce(std::vector<std::string>& list, const std::string& id) {
  if (std::find(list.begin(), list.end(), id) == list.end()) list.push_back(id);
}

void announceScope(Context& ctx, const std::vector<std::string>& users) {
  for (const auto& u : users) ctx.notifier.to_user(u, "account.event", {{"type", "scope.changed"}});
}

json opened(Context& ctx, const std::string& id) {
  return {{"id", id}, {"conversation", conversations::summary(ctx, id, ctx.me().user_id)}};
}

// Owners and admins of the organisations taking part in the workspace who are in it themselves
// (of one organisation only, for a company's internal conversation).
std::vector<std::string> leads(Context& ctx, const ConversationRow& origin) {
  // Dereferences workspaceId; derive reaches this only in a branch that already required a
  // workspace.
  std::vector<std::string> out;
  // Guests are excluded. The null-or-equal test limits leads to the origin's organisation for an
  // internal conversation and allows every participating organisation otherwise.
  for (const auto& r : ctx.db.query(
           "SELECT DISTINCT wm.user_id FROM workspace_members wm JOIN org_members om ON "
           "om.user_id = wm.user_id AND om.role IN ('owner', 'admin') JOIN workspace_orgs wo ON "
           "wo.org_id = om.org_id AND wo.workspace_id = wm.workspace_id WHERE wm.workspace_id = ? "
           "AND wm.role <> 'guest' AND (? IS NULL OR om.org_id = ?) ORDER BY wm.user_id",
           {*origin.workspaceId, origin.internalOrgId, origin.internalOrgId}))
    out.push_back(r.str(0));
  return out;
}

bool sharesOrganisation(Context& ctx, const std::string& a, const std::string& b) {
  return ctx.db
      .query_one(
          "SELECT 1 FROM org_members x JOIN org_members y ON x.org_id = y.org_id WHERE x.user_id "
          "= ? AND y.user_id = ? LIMIT 1",
          {a, b})
      .has_value();
}

bool blockedBetween(Context& ctx, const std::string& a, const std::string& b) {
  return ctx.db
      .query_one(
          "SELECT 1 FROM blocks WHERE (user_id = ? AND blocked_id = ?) OR (user_id = ? AND "
          "blocked_id = ?) LIMIT 1",
          {a, b, b, a})
      .has_value();
}

bool activePerson(Context& ctx, const std::string& userId) {
  return ctx.db.query_one("SELECT 1 FROM users WHERE id = ? AND disabled = 0", {userId})
      .has_value();
}

// A thread or side conversation the caller belongs to.
Access requireThread(Context& ctx, const std::string& threadId) {
  Access a = conversations::requireMember(ctx, threadId);
  // Both parentId and deriveKind must be set, so a plain conversation is refused even to its
  // members.
  if (!a.conversation.parentId || !a.conversation.deriveKind)
    throw forbidden("Esta conversación no cuelga de otra");
  return a;
}

}  // namespace

json derive(Context& ctx, const std::string& originId, const DeriveInput& in) {
  const std::string& me = ctx.me().user_id;
  // Opening a thread needs posting rights in the origin, not just membership.
  const Access origin = conversations::requirePoster(ctx, originId);
  const ConversationRow& o = origin.conversation;
  if (o.workspaceId && conversations::isWorkspaceGuest(ctx, *o.workspaceId, me))
    throw forbidden("Los invitados no pueden abrir hilos");
  // Outside a workspace a thread does not branch again: its people are already all there.
  if (!o.workspaceId && o.parentId) throw forbidden("Este hilo no se puede derivar otra vez");
  // Outside a workspace only "same" is accepted; any other kind, including an unknown one, fails
  // here.
  if (in.kind != "same" && !o.workspaceId) throw bad_request_at("kind", "needs_workspace");
  const Anchor anchor = requireAnchor(ctx, origin, in.messageId);

  NewConversation c;
  c.workspaceId = o.workspaceId;
  c.parentId = o.id;
  c.deriveKind = in.kind;
  // An empty reason is stored as null, the same as no reason.
  c.deriveReason = in.reason && !in.reason->empty() ? in.reason : std::nullopt;
  c.parentMessageId = anchor.id;
  c.parentMessageSeq = anchor.seq;
  // A supplied name is kept even when empty; only an absent one gets the default.
  c.name = in.name ? *in.name : defaultName(in.kind, anchor.body);

  std::vector<std::string> members;
  // Outside a workspace the thread is always "multi" and takes every origin member without an
  // activity check.
  if (!o.workspaceId) {
    c.kind = "multi";
    for (const auto& u : conversations::memberIds(ctx.db, o.id)) addOnce(members, u);
  } else if (in.kind == "same") {
    c.kind = o.kind;
    c.internalOrgId = o.internalOrgId;
    c.level = o.level;
    for (const auto& u : conversations::memberIds(ctx.db, o.id))
      if (activeIn(ctx, o, u)) addOnce(members, u);
  } else if (in.kind == "internal") {
    const auto org = conversations::primaryOrg(ctx, me);
    // The caller needs a primary organisation, and for an internal origin it must be that
    // origin's. Members are then the origin's active members with the same primary organisation.
    if (!org || (o.internalOrgId && o.internalOrgId != org))
      throw forbidden("No perteneces a una empresa de este espacio");
    c.kind = "internal";
    c.internalOrgId = org;
    for (const auto& u : conversations::memberIds(ctx.db, o.id))
      if (activeIn(ctx, o, u) && conversations::primaryOrg(ctx, u) == org) addOnce(members, u);
  } else {  // directive
    // A company's internal conversation stays within the company, leads included.
    c.kind = o.kind == "internal" ? "internal" : "group";
    // Inside a workspace, any kind other than "same" or "internal" ends up in this branch.
    c.internalOrgId = o.internalOrgId;
    c.level = "directivo";
    for (const auto& u : leads(ctx, o)) addOnce(members, u);
    // The anchor's author joins the leads only while still active there and existing.
    if (activeIn(ctx, o, anchor.authorId) && conversations::personExists(ctx, anchor.authorId))
      addOnce(members, anchor.authorId);
  }
  // The caller is always a member, added last unless already listed.
  addOnce(members, me);

  const std::string id = insertConversation(ctx, c);
  insertMembers(ctx, id, members);
  // derived.here goes into the new thread and derived.from into the origin, both posted as the
  // caller.
  conversations::postSystem(ctx, id, me,
                            {{"k", "derived.here"},
                             {"parent", titleOf(ctx, o)},
                             {"excerpt", excerpt(anchor.body, kSystemExcerpt)}});
  conversations::postSystem(ctx, o.id, me,
                            {{"k", "derived.from"}, {"name", *c.name}, {"conversationId", id}});
  announceScope(ctx, members);
  return opened(ctx, id);
}

json openSide(Context& ctx, const std::string& originId, const SideInput& in) {
  const std::string& me = ctx.me().user_id;
  // Membership of the origin is enough here, unlike derive's posting requirement.
  const Access origin = conversations::requireMember(ctx, originId);
  // Tasks are not kept by this service yet: no task can be named.
  if (in.issueId || !in.messageId) throw not_found("Tarea no encontrada o fuera de tu alcance");
  const Anchor anchor = requireAnchor(ctx, origin, *in.messageId);

  std::vector<std::string> members = {me};
  json outsiders = json::array();
  json blocked = json::array();
  // Every invitee is checked before anything fails, so the error lists each offending userIds.N
  // path. Outsiders are reported before blocks.
  for (size_t i = 0; i < in.userIds.size(); ++i) {
    const std::string& u = in.userIds[i];
    if (u == me) continue;
    const std::string path = "userIds." + std::to_string(i);
    // An invitee counts as in the origin with a membership row and, inside a workspace, activity
    // there. Otherwise they must share an organisation with the caller. A disabled user is always
    // an outsider.
    const bool inOrigin = conversations::findMembership(ctx.db, originId, u).has_value() &&
                          activeIn(ctx, origin.conversation, u);
    if (!activePerson(ctx, u) || (!inOrigin && !sharesOrganisation(ctx, me, u))) {
      outsiders.push_back({{"path", path}, {"message", "side_outsider"}});
      continue;
    }
    if (blockedBetween(ctx, me, u)) {
      blocked.push_back({{"path", path}, {"message", "blocked_user"}});
      continue;
    }
    addOnce(members, u);
  }
  if (!outsiders.empty())
    throw failure("side_outsider",
                  "Solo puedes sumar a participantes de este chat o a colegas de tu empresa.",
                  outsiders);
  if (!blocked.empty())
    throw failure("blocked_user",
                  "No se puede contactar a esta persona porque hay un bloqueo activo.", blocked);
  // The caller is listed first and their own id is skipped, so a size under two means nobody else
  // was added.
  if (members.size() < 2) throw bad_request_at("userIds", "needs_someone_else");

  NewConversation c;
  c.kind = "multi";
  c.parentId = originId;
  c.deriveKind = "side";
  c.parentMessageId = anchor.id;
  c.parentMessageSeq = anchor.seq;
  const std::string ex = excerpt(anchor.body, 40);
  // Named from a 40-unit excerpt with a fixed prefix. The plain prefix is used when the anchor
  // text is blank.
  c.name = ex.empty() ? std::string("Sidechat") : "Sidechat · " + ex;

  const std::string id = insertConversation(ctx, c);
  insertMembers(ctx, id, members);
  json started = {{"k", "side.started"},
                  {"authorName", conversations::personName(ctx, anchor.authorId)},
                  {"excerpt", excerpt(anchor.body, kSystemExcerpt)}};
  // parentName is included only when the origin has a non-empty name.
  if (origin.conversation.name && !origin.conversation.name->empty())
    started["parentName"] = *origin.conversation.name;
  conversations::postSystem(ctx, id, me, started);
  // An optional opening question is posted as the caller's first ordinary message, after the
  // system notice.
  if (in.question && !in.question->empty()) {
    messages::NewMessage q;
    q.body = *in.question;
    messages::insert(ctx, id, me, q);
  }
  announceScope(ctx, members);
  return opened(ctx, id);
}

json returnResult(Context& ctx, const std::string& threadId, const std::string& summary) {
  const std::string& me = ctx.me().user_id;
  const Access thread = requireThread(ctx, threadId);
  const ConversationRow& t = thread.conversation;
  if (!thread.canPost) throw forbidden();
  // This early check gives a clear error. The conditional update below is what keeps the result
  // single when calls race.
  if (t.returnedAt) throw conflict("Esta conversación ya devolvió su resultado");
  try {
    // The caller must also be able to post in the origin, not only in the thread.
    conversations::requirePoster(ctx, *t.parentId);
  } catch (const Error& e) {
    // The thread is the caller's; only its origin is out of reach.
    if (e.status() == 404) throw forbidden("No puedes publicar en la conversación de origen");
    throw;
  }
  // Only a row whose returned_at is still null is updated, so of two concurrent returns exactly
  // one affects a row; the other gets the conflict.
  if (ctx.db.exec("UPDATE conversations SET returned_at = ? WHERE id = ? AND returned_at IS NULL",
                  {ctx.now(), threadId}) != 1)
    throw conflict("Esta conversación ya devolvió su resultado");

  messages::NewMessage result;
  result.body = summary;
  // mergedFrom and mergedKind tie the posted result to this thread and its derive kind.
  result.mergedFrom = threadId;
  result.mergedKind = *t.deriveKind;
  messages::insert(ctx, *t.parentId, me, result);
  conversations::postSystem(ctx, threadId, me, {{"k", "returned"}});
  // Every thread member, not only the caller, is told the scope changed.
  announceScope(ctx, conversations::memberIds(ctx.db, threadId));
  return {{"parentId", *t.parentId}};
}

SuggestionDraft draftSuggestion(Context& ctx, const std::string& threadId) {
  const Access thread = requireThread(ctx, threadId);
  std::vector<DigestLine> lines;
  // Takes the 200 newest readable text messages after the caller's history start, newest first.
  // The reverse loop below restores oldest-first order for digest.
  auto rows = ctx.db.query(
      "SELECT author_id, body FROM messages WHERE conversation_id = ? AND kind = 'text' AND "
      "deleted_at IS NULL AND view_once = 0 AND seq > ? ORDER BY seq DESC LIMIT 200",
      {threadId, thread.me.read.historyFromSeq});
  std::map<std::string, std::string> names;
  for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
    const std::string author = it->str(0);
    // Each author's name is looked up once per call.
    if (!names.count(author)) names[author] = conversations::personName(ctx, author);
    lines.push_back({names[author], it->str(1)});
  }
  return {digest(lines, kMaxSummary)};
}

json suggest(const SuggestionDraft& draft, bool aiConsent, SummaryModel* model) {
  // Nothing leaves the service without the person's consent, and an empty thread has nothing
  // to summarise.
  if (aiConsent && model && !draft.recent.empty()) {
    // A model answer counts only if it has at least two UTF-16 units after trimming blanks at both
    // ends; it is then capped at kMaxSummary. Example: "\n OK \n" trims to "OK" and is accepted,
    // while " x " is not.
    if (auto text = model->summarise(draft.recent)) {
      // Keep the model's line breaks; only blanks at both ends go.
      const size_t from = text->find_first_not_of(" \t\r\n");
      const std::string summary =
          from == std::string::npos
              ? std::string()
              : text->substr(from, text->find_last_not_of(" \t\r\n") - from + 1);
      if (messages::utf16Length(summary) >= 2)
        return {{"summary", messages::cutText(summary, kMaxSummary)}, {"source", "ai"}};
    }
  }
  // Every other path returns the digest unchanged, which may be empty.
  return {{"summary", draft.recent}, {"source", "recent"}};
}

}  // namespace wendro::domain::threads

/*
 * Maps HTTP routes and two real-time events onto domain::messages, doing all input checking first.
 * Each handler reads the path id, checks the JSON body or query with ObjectReader or QueryReader
 * into one Issues list, and calls throw_if_any before touching the domain, so one answer lists
 * every bad field. readSend holds the send-message rules and serves both POST /messages and the
 * message.send event; readMentions and readRefs share readSpans for their position checks. Routes
 * that take no body are registered with BodyKind::none or call require_empty_body.
 */
#include "api/messages/routes.hpp"

#include "api/validate.hpp"
#include "domain/common/ids.hpp"
#include "domain/conversations/access.hpp"
#include "domain/events/log.hpp"
#include "domain/messages/messages.hpp"

namespace wendro::api::messages {

namespace dm = domain::messages;
using nlohmann::json;

namespace {

// A list of spans ({userId|conversationId, start, length}) at `key`.
template <class Fn>
void readSpans(ObjectReader& in, Issues& issues, const std::string& key, size_t max, Fn&& each) {
  // An absent or null key means no spans. A non-array, or a list longer than max, adds one issue
  // and checks no element.
  const json* raw = in.raw(key);
  if (!raw || raw->is_null()) return;
  if (!raw->is_array()) {
    issues.add(key, "Debe ser una lista");
    return;
  }
  if (raw->size() > max) {
    issues.add(key, "Debe tener como máximo " + std::to_string(max) + " elementos");
    return;
  }
  for (size_t i = 0; i < raw->size(); ++i) {
    const json& el = (*raw)[i];
    // Element issues are keyed by position, as in "mentions.3.start".
    const std::string path = key + "." + std::to_string(i);
    if (!el.is_object()) {
      issues.add(path, "Debe ser un objeto");
      continue;
    }
    ObjectReader span(el, issues, path);
    // The callback reads start and length before they are range-checked, so it may keep a span
    // with out-of-range numbers; those issues are still recorded below and fail the request at
    // throw_if_any.
    each(span, path);
    // Start runs 0 to 8000, matching the body's length cap; length runs 2 to 200.
    span.integer("start", {.min = 0, .max = 8000, .required = true});
    span.integer("length", {.min = 2, .max = 200, .required = true});
    span.finish();
  }
}

std::vector<dm::Mention> readMentions(ObjectReader& in, Issues& issues) {
  std::vector<dm::Mention> out;
  readSpans(in, issues, "mentions", 50, [&](ObjectReader& span, const std::string& path) {
    // userId must be a UUID or the literal "all".
    const json* user = span.raw("userId");
    std::string id;
    if (!user || !user->is_string() ||
        (user->get<std::string>() != "all" && !domain::is_uuid(user->get<std::string>())))
      issues.add(path + ".userId", "Debe ser un identificador o all");
    else
      id = user->get<std::string>();
    const json* start = span.raw("start");
    const json* length = span.raw("length");
    // Only spans with a valid id and integer start and length are kept; the others already have
    // issues recorded.
    if (!id.empty() && start && length && start->is_number_integer() && length->is_number_integer())
      out.push_back({id, start->get<int64_t>(), length->get<int64_t>()});
  });
  return out;
}

json readRefs(ObjectReader& in, Issues& issues) {
  json refs = json::array();
  readSpans(in, issues, "refs", 20, [&](ObjectReader& span, const std::string&) {
    // Each ref needs a conversationId, and a message carries at most 20 refs against 50 mentions.
    const auto conv = span.uuid("conversationId", true);
    const json* start = span.raw("start");
    const json* length = span.raw("length");
    if (conv && start && length && start->is_number_integer() && length->is_number_integer())
      refs.push_back({{"conversationId", *conv}, {"start", *start}, {"length", *length}});
  });
  return refs;
}

json readForwarded(ObjectReader& in) {
  // Both an absent and a null forwarded give JSON null.
  if (!in.has("forwarded")) return nullptr;
  const json* raw = in.raw("forwarded");
  if (!raw || raw->is_null()) return nullptr;
  ObjectReader f = in.object("forwarded");
  json out = json::object();
  // source is required and limited to the six listed values.
  if (auto s = f.enumeration("source", {"whatsapp", "slack", "email", "teams", "norvale", "other"},
                             true))
    out["source"] = *s;
  // author and sentAt keep an explicit null as null and are left out of the result when absent.
  if (auto a = f.nullable_string("author", {.max = 120, .trim = true}); a.present)
    out["author"] = a.value ? json(*a.value) : json(nullptr);
  if (auto s = f.nullable_string("sentAt", {.max = 40}); s.present)
    out["sentAt"] = s.value ? json(*s.value) : json(nullptr);
  // Each id is skipped when absent, kept as null when null, copied when a UUID string, and
  // otherwise reported at the key's path inside forwarded.
  for (const char* key : {"fromConversationId", "messageId"}) {
    const json* v = f.raw(key);
    if (!v) continue;
    if (v->is_null()) {
      out[key] = nullptr;
    } else if (v->is_string() && domain::is_uuid(v->get<std::string>())) {
      out[key] = *v;
    } else {
      f.issues().add(f.path_of(key), "Debe ser un identificador");
    }
  }
  f.finish();
  return out;
}

// The send-message fields, shared by the HTTPS route and the real-time event.
dm::SendInput readSend(ObjectReader& in, Issues& issues) {
  dm::SendInput s;
  s.message.clientMessageId = in.string("clientMessageId", {.min = 8, .max = 64, .required = true});
  const auto body = in.string("body", {.max = 8000, .trim = true, .required = true});
  // A missing or invalid body becomes empty here; its own issue already fails the request.
  s.message.body = body.value_or("");
  if (auto r = in.nullable_string("replyTo"); r.value) {
    // The id is stored even when malformed, because the issue added here makes the request fail
    // before it is used.
    if (!domain::is_uuid(*r.value)) issues.add("replyTo", "Debe ser un identificador");
    s.message.replyTo = r.value;
  }
  s.message.forwarded = readForwarded(in);
  s.attachmentIds =
      in.uuid_array("attachmentIds", {.max = 10}).value_or(std::vector<std::string>{});
  s.forwardAttachmentIds =
      in.uuid_array("forwardAttachmentIds", {.max = 10}).value_or(std::vector<std::string>{});
  s.message.mentions = readMentions(in, issues);
  if (auto t = in.nullable_string("topicId"); t.value) {
    if (!domain::is_uuid(*t.value)) issues.add("topicId", "Debe ser un identificador");
    s.message.topicId = t.value;
  }
  s.message.refs = readRefs(in, issues);
  s.message.viewOnce = in.boolean("viewOnce").value_or(false);
  // Existing and forwarded attachments share one cap: 6 ids plus 5 forwarded ids each pass their
  // own max of 10 but total 11 and fail.
  const size_t files = s.attachmentIds.size() + s.forwardAttachmentIds.size();
  // A body that is empty after trimming is allowed only with at least one file; when body is
  // missing altogether this check is skipped, so only its own issue is reported.
  if (body && body->empty() && files == 0) issues.add("body", "body_or_attachments");
  if (files > 10) issues.add("attachmentIds", "max_10_attachments");
  return s;
}

Response send(Request& req, domain::Context& ctx) {
  const std::string id = path_uuid(req, "conversationId");
  Issues issues;
  ObjectReader in(req.body, issues);
  const dm::SendInput s = readSend(in, issues);
  in.finish();
  issues.throw_if_any();
  return Response::ok(dm::send(ctx, id, s));
}

Response older(Request& req, domain::Context& ctx) {
  const std::string id = path_uuid(req, "conversationId");
  Issues issues;
  QueryReader q(req.query, issues);
  const auto before = q.integer("before", {.min = 1});
  // Without a limit a page of 50 messages is asked for.
  const auto limit = q.integer("limit", {.min = 1, .max = 100}).value_or(50);
  issues.throw_if_any();
  return Response::ok(dm::older(ctx, id, before, static_cast<int>(limit)));
}

Response eventsAfter(Request& req, domain::Context& ctx) {
  const std::string id = path_uuid(req, "conversationId");
  Issues issues;
  QueryReader q(req.query, issues);
  const auto after = q.integer("after", {.min = 0, .required = true});
  const auto limit = q.integer("limit", {.min = 1, .max = 500}).value_or(200);
  issues.throw_if_any();
  // Membership is checked here, after input checks, so a malformed query is reported before access
  // is decided.
  domain::conversations::requireMember(ctx, id);
  const auto page = domain::events::readAfter(ctx, id, *after, static_cast<int>(limit));
  // The page's events, resetRequired and lastEventSeq are passed through from readAfter as they
  // are.
  return Response::ok({{"events", page.events},
                       {"resetRequired", page.resetRequired},
                       {"lastEventSeq", page.lastEventSeq}});
}

Response searchChat(Request& req, domain::Context& ctx) {
  const std::string id = path_uuid(req, "conversationId");
  Issues issues;
  QueryReader q(req.query, issues);
  const auto text = q.string("q", {.min = 2, .max = 120, .trim = true, .required = true});
  const auto before = q.integer("before", {.min = 1});
  const auto limit = q.integer("limit", {.min = 1, .max = 100}).value_or(30);
  issues.throw_if_any();
  // text holds a value here: q is required, so its absence already threw.
  return Response::ok(dm::searchConversation(ctx, id, *text, before, static_cast<int>(limit)));
}

Response searchAll(Request& req, domain::Context& ctx) {
  Issues issues;
  QueryReader q(req.query, issues);
  const auto text = q.string("q", {.min = 2, .max = 120, .trim = true, .required = true});
  // Global search pages by an instant, unlike per-conversation search, which pages by an integer
  // position.
  const auto before = q.instant("before");
  const auto limit = q.integer("limit", {.min = 1, .max = 50}).value_or(20);
  issues.throw_if_any();
  return Response::ok(dm::searchAll(ctx, *text, before, static_cast<int>(limit)));
}

Response mentions(Request& req, domain::Context& ctx) {
  Issues issues;
  QueryReader q(req.query, issues);
  const auto limit = q.integer("limit", {.min = 1, .max = 100}).value_or(50);
  const auto before = q.instant("before");
  auto text = q.string("q", {.max = 120, .trim = true});
  // pending accepts only "1"; its presence turns the filter on.
  const auto pending = q.enumeration("pending", {"1"});
  issues.throw_if_any();
  // A q that is empty after trimming counts as no text filter.
  if (text && text->empty()) text.reset();
  return Response::ok(
      dm::mentionsOfMe(ctx, static_cast<int>(limit), before, text, pending.has_value()));
}

Response edit(Request& req, domain::Context& ctx) {
  const std::string id = path_uuid(req, "messageId");
  Issues issues;
  ObjectReader in(req.body, issues);
  // Unlike send, an edit must keep at least one character after trimming, since it carries no
  // attachments.
  const auto body = in.string("body", {.min = 1, .max = 8000, .trim = true, .required = true});
  std::optional<std::vector<dm::Mention>> mentions;
  // Mentions and refs are passed only when their key is present; a missing key gives nullopt.
  if (in.has("mentions")) mentions = readMentions(in, issues);
  std::optional<json> refs;
  if (in.has("refs")) refs = readRefs(in, issues);
  in.finish();
  issues.throw_if_any();
  return Response::ok(dm::edit(ctx, id, *body, mentions, refs));
}

Response remove(Request& req, domain::Context& ctx) {
  return Response::ok(dm::remove(ctx, path_uuid(req, "messageId")));
}

Response openViewOnce(Request& req, domain::Context& ctx) {
  const std::string id = path_uuid(req, "messageId");
  require_empty_body(req);
  return Response::ok(dm::openViewOnce(ctx, id));
}

Response react(Request& req, domain::Context& ctx, bool add) {
  const std::string id = path_uuid(req, "messageId");
  std::optional<int64_t> remindAt;
  // Only adding a reaction reads a body, for an optional remindAt; removal is registered with no
  // body.
  if (add) {
    Issues issues;
    ObjectReader in(req.body, issues);
    remindAt = in.instant("remindAt");
    in.finish();
    issues.throw_if_any();
  }
  // The emoji comes from the path, not from the body.
  return Response::ok(dm::react(ctx, id, req.param("emoji"), add, remindAt));
}

Response pin(Request& req, domain::Context& ctx, bool pinned) {
  return Response::ok(dm::pin(ctx, path_uuid(req, "messageId"), pinned));
}

// The eight colors a topic may take.
const std::vector<std::string> kTopicColors = {"blue",    "green", "orange", "violet",
                                               "magenta", "aqua",  "red",    "yellow"};

dm::TopicChange readTopic(ObjectReader& in, bool create) {
  dm::TopicChange t;
  // The name is required only when creating a topic.
  t.name = in.string("name", {.min = 1, .max = 40, .trim = true, .required = create});
  t.color = in.enumeration("color", kTopicColors);
  t.icon = in.string("icon", {.min = 1, .max = 8, .trim = true});
  // archived and position are read only on update.
  if (!create) {
    t.archived = in.boolean("archived");
    t.position = in.integer("position", {.min = 0, .max = 1000});
  }
  return t;
}

Response createTopic(Request& req, domain::Context& ctx) {
  const std::string id = path_uuid(req, "conversationId");
  Issues issues;
  ObjectReader in(req.body, issues);
  const auto t = readTopic(in, true);
  in.finish();
  issues.throw_if_any();
  return Response::ok(dm::createTopic(ctx, id, t), 201);
}

Response updateTopic(Request& req, domain::Context& ctx) {
  const std::string id = path_uuid(req, "topicId");
  Issues issues;
  ObjectReader in(req.body, issues);
  const auto t = readTopic(in, false);
  in.finish();
  issues.throw_if_any();
  return Response::ok(dm::updateTopic(ctx, id, t));
}

Response orderTopics(Request& req, domain::Context& ctx) {
  const std::string id = path_uuid(req, "conversationId");
  Issues issues;
  ObjectReader in(req.body, issues);
  const auto ids = in.uuid_array("ids", {.min = 1, .max = 100, .required = true});
  in.finish();
  issues.throw_if_any();
  return Response::ok(dm::orderTopics(ctx, id, *ids));
}

Response setTopic(Request& req, domain::Context& ctx) {
  const std::string id = path_uuid(req, "messageId");
  Issues issues;
  ObjectReader in(req.body, issues);
  std::optional<std::string> topic;
  const json* raw = in.raw("topicId");
  // topicId must be present, but null is accepted and passes nullopt to dm::setTopic.
  if (!raw) {
    issues.add("topicId", "Obligatorio");
  } else if (!raw->is_null()) {
    if (raw->is_string() && domain::is_uuid(raw->get<std::string>()))
      topic = raw->get<std::string>();
    else
      issues.add("topicId", "Debe ser un identificador");
  }
  in.finish();
  issues.throw_if_any();
  return Response::ok(dm::setTopic(ctx, id, topic));
}

}  // namespace

void register_routes(Router& router, domain::Services&) {
  const std::string conv = "/conversations/{conversationId}";
  router.get(conv + "/messages", older);
  router.post(conv + "/messages", send);
  router.get(conv + "/events", eventsAfter);
  router.get(conv + "/search", searchChat);
  router.get("/search/messages", searchAll);
  router.get("/mentions", mentions);
  router.patch("/messages/{messageId}", edit);
  // Deleting, pinning and unpinning take no body.
  router.del("/messages/{messageId}", remove, {.body = BodyKind::none});
  router.post("/messages/{messageId}/open", openViewOnce);
  // One react function serves PUT (add) and DELETE (remove) on the same emoji path.
  router.put("/messages/{messageId}/reactions/{emoji}",
             [](Request& r, domain::Context& c) { return react(r, c, true); });
  router.del("/messages/{messageId}/reactions/{emoji}",
             [](Request& r, domain::Context& c) { return react(r, c, false); },
             {.body = BodyKind::none});
  router.post("/messages/{messageId}/pin",
              [](Request& r, domain::Context& c) { return pin(r, c, true); },
              {.body = BodyKind::none});
  router.del("/messages/{messageId}/pin",
             [](Request& r, domain::Context& c) { return pin(r, c, false); },
             {.body = BodyKind::none});
  router.get(conv + "/pins", [](Request& r, domain::Context& c) {
    return Response::ok(dm::pins(c, path_uuid(r, "conversationId")));
  });
  router.put("/messages/{messageId}/topic", setTopic);
  router.get(conv + "/topics", [](Request& r, domain::Context& c) {
    return Response::ok(dm::topics(c, path_uuid(r, "conversationId")));
  });
  router.post(conv + "/topics", createTopic);
  router.put(conv + "/topics/order", orderTopics);
  router.patch("/topics/{topicId}", updateTopic);
  router.del("/topics/{topicId}",
             [](Request& r, domain::Context& c) {
               return Response::ok(dm::deleteTopic(c, path_uuid(r, "topicId")));
             },
             {.body = BodyKind::none});
}

void register_realtime(domain::RealtimeHandlers& handlers, domain::Services&) {
  handlers.on("message.send", [](domain::Context& ctx, const json& payload) -> json {
    // The payload carries conversationId itself, so anything but an object is refused before
    // fields are read.
    if (!payload.is_object()) throw domain::bad_request_at("body", "Debe ser un objeto");
    Issues issues;
    ObjectReader in(payload, issues);
    const auto conversationId = in.uuid("conversationId", true);
    const dm::SendInput s = readSend(in, issues);
    in.finish();
    issues.throw_if_any();
    // The send result gains "ok": true as the acknowledgement of the event.
    json out = dm::send(ctx, *conversationId, s);
    out["ok"] = true;
    return out;
  });
  handlers.on("typing", [](domain::Context& ctx, const json& payload) -> json {
    // typing checks only conversationId, by hand; other payload fields are not examined.
    const json* id = payload.is_object() && payload.contains("conversationId")
                         ? &payload["conversationId"]
                         : nullptr;
    if (!id || !id->is_string() || !domain::is_uuid(id->get<std::string>()))
      throw domain::bad_request_at("conversationId", "Debe ser un identificador");
    dm::typing(ctx, id->get<std::string>());
    return json{{"ok", true}};
  });
}

}  // namespace wendro::api::messages

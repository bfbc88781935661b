/*
 * Registers the routes that branch work out of a conversation and bring it back: derive, open a
 * side thread, return a result, and ask a model for a suggested result. Each reads its body with
 * the same ObjectReader and Issues steps before one domain call. The suggestion splits its work so
 * the model is called only after the commit.
 */
#include "api/threads/routes.hpp"

#include "api/validate.hpp"
#include "domain/common/ids.hpp"
#include "domain/threads/threads.hpp"

namespace wendro::api::threads {

namespace dt = domain::threads;

namespace {

Response derive(Request& req, domain::Context& ctx) {
  const std::string id = path_uuid(req, "conversationId");
  Issues issues;
  ObjectReader in(req.body, issues);
  dt::DeriveInput d;
  d.messageId = in.uuid("messageId", true).value_or("");
  d.kind = in.enumeration("kind", {"same", "internal", "directive"}, true).value_or("");
  d.name = in.string("name", {.min = 2, .max = 120, .trim = true});
  d.reason = in.string("reason", {.max = 300, .trim = true});
  in.finish();
  issues.throw_if_any();
  return Response::ok(dt::derive(ctx, id, d), 201);
}

Response openSide(Request& req, domain::Context& ctx) {
  const std::string id = path_uuid(req, "conversationId");
  Issues issues;
  ObjectReader in(req.body, issues);
  dt::SideInput s;
  s.messageId = in.uuid("messageId");
  s.issueId = in.uuid("issueId");
  // Exactly one of messageId and issueId must be sent: both or neither adds the message_or_issue
  // issue.
  if (in.has("messageId") == in.has("issueId")) issues.add("messageId", "message_or_issue");
  s.userIds = in.uuid_array("userIds", {.min = 1, .max = 20, .required = true})
                  .value_or(std::vector<std::string>{});
  s.question = in.string("question", {.min = 1, .max = 4000, .trim = true});
  in.finish();
  issues.throw_if_any();
  return Response::ok(dt::openSide(ctx, id, s), 201);
}

Response returnResult(Request& req, domain::Context& ctx) {
  const std::string id = path_uuid(req, "conversationId");
  Issues issues;
  ObjectReader in(req.body, issues);
  const auto summary =
      in.string("summary", {.min = 2, .max = 4000, .trim = true, .required = true});
  in.finish();
  issues.throw_if_any();
  return Response::ok(dt::returnResult(ctx, id, *summary));
}

}  // namespace

void register_routes(Router& router, domain::Services&,
                     std::shared_ptr<domain::threads::SummaryModel> model) {
  // Each handler reads the conversationId parameter with path_uuid, so these patterns must keep
  // that name.
  router.post("/conversations/{conversationId}/derive", derive);
  router.post("/conversations/{conversationId}/side", openSide);
  router.post("/conversations/{conversationId}/return", returnResult);
  router.post("/conversations/{conversationId}/return/suggest",
              [model](Request& req, domain::Context& ctx) {
                const std::string id = path_uuid(req, "conversationId");
                Issues issues;
                ObjectReader in(req.body, issues);
                // Consent defaults to false when absent and is passed on to suggest.
                const bool consent = in.boolean("aiConsent").value_or(false);
                in.finish();
                issues.throw_if_any();
                // Read inside the transaction; the draft is copied into then, and the captured
                // shared_ptr keeps the model alive until then has run.
                const dt::SuggestionDraft draft = dt::draftSuggestion(ctx, id);
                Response r;
                // The model is asked after the commit: the database is not held meanwhile.
                r.then = [draft, consent, model] {
                  return Response::ok(dt::suggest(draft, consent, model.get()));
                };
                // r's own status and body are never sent: handle returns what then produces.
                return r;
              });
}

}  // namespace wendro::api::threads

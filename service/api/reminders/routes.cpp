/*
 * Reminder routes that check their input with ObjectReader, throw every issue at once, and call
 * domain::reminders.
 */
#include "api/reminders/routes.hpp"

#include "api/validate.hpp"
#include "domain/common/ids.hpp"
#include "domain/reminders/reminders.hpp"

namespace wendro::api::reminders {

namespace dr = domain::reminders;

namespace {

Response create(Request& req, domain::Context& ctx) {
  Issues issues;
  ObjectReader in(req.body, issues);
  dr::NewReminder r;
  r.conversationId = in.uuid("conversationId", true).value_or("");
  // messageId may be absent or null; anything else must be a UUID string.
  if (const auto* m = in.raw("messageId"); m && !m->is_null()) {
    if (m->is_string() && domain::is_uuid(m->get<std::string>()))
      r.messageId = m->get<std::string>();
    else
      issues.add("messageId", "Identificador inválido");
  }
  const auto note = in.nullable_string("note", {.max = 300, .trim = true});
  // A note that is empty after trimming is passed as no note at all.
  if (note.value && !note.value->empty()) r.note = note.value;
  // The zero fallback is never used, because a missing or bad remindAt records an issue that
  // throws at throw_if_any.
  r.remindAt = in.instant("remindAt", false, true).value_or(0);
  in.finish();
  issues.throw_if_any();
  return Response::ok(dr::create(ctx, r), 201);
}

}  // namespace

void register_routes(Router& router, domain::Services&) {
  router.get("/reminders",
             [](Request&, domain::Context& ctx) { return Response::ok(dr::list(ctx)); });
  router.post("/reminders", create);
  router.post("/reminders/{reminderId}/done", [](Request& req, domain::Context& ctx) {
    // Marking a reminder done takes no body.
    require_empty_body(req);
    return Response::ok(dr::done(ctx, path_uuid(req, "reminderId")));
  });
  router.post("/reminders/{reminderId}/snooze", [](Request& req, domain::Context& ctx) {
    Issues issues;
    ObjectReader in(req.body, issues);
    const auto until = in.instant("until", false, true);
    in.finish();
    issues.throw_if_any();
    return Response::ok(dr::snooze(ctx, path_uuid(req, "reminderId"), *until));
  });
}

}  // namespace wendro::api::reminders

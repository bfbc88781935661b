/*
 * Registers the authentication HTTP routes: sign-up and its confirmation, login, token refresh,
 * logout, single sign-on and session listing. Most handlers read the JSON body through an
 * ObjectReader that collects Issues, call finish() and throw_if_any() before anything else, and
 * only then call the domain auth function. Results that are a Grant go through grant_response,
 * which adds a no-store header and, when the grant asks for it, the refresh-token cookie. Sign-up
 * and login also have a prepare hook that runs before the handler and leaves its password work in
 * req.prepared for the handler to pick up.
 */
#include "api/auth/routes.hpp"

#include "api/validate.hpp"
#include "domain/auth/accounts.hpp"
#include "domain/auth/sso.hpp"

namespace wendro::api::auth {

namespace da = domain::auth;
using nlohmann::json;

namespace {

// These are the platform values a device may declare; when the key is absent the device counts as
// "web".
const std::vector<std::string> kPlatforms = {"web", "macos", "windows", "android", "ios", "agent"};

// Reads the required "device" object with a deviceId of 8 to 64 characters. A missing name becomes
// "Navegador" and a missing contract becomes da::kContract. The empty fallback for deviceId only
// fills the struct; every caller throws collected issues before using it.
da::DeviceInfo read_device(ObjectReader& in) {
  da::DeviceInfo d;
  auto dev = in.object("device", true);
  d.device_id = dev.string("deviceId", {.min = 8, .max = 64, .required = true}).value_or("");
  d.name = dev.string("name", {.max = 120}).value_or("Navegador");
  d.platform = dev.enumeration("platform", kPlatforms).value_or("web");
  d.contract = dev.string("contract", {.max = 20}).value_or(da::kContract);
  dev.finish();
  return d;
}

// cookie_header("", 0) gives an empty value with Max-Age=0, which logout uses to clear the cookie.
std::string cookie_header(const std::string& value, int64_t max_age_s) {
  // HttpOnly: page scripts never see it; Secure: HTTPS only; SameSite=Strict: never sent by
  // another site's page; scoped to the token endpoints.
  return std::string(kRefreshCookie) + "=" + value +
         "; Path=/api/v1/auth; Max-Age=" + std::to_string(max_age_s) +
         "; HttpOnly; Secure; SameSite=Strict";
}

// Max-Age is the time left until refresh_expires_at, from milliseconds to seconds by truncating
// division. An expiry 3,600,500 ms after now gives Max-Age=3600. no-store is added whether or not
// a cookie is set.
Response grant_response(const da::Grant& g, const domain::Clock& clock) {
  Response r = Response::ok(g.to_json());
  if (g.refresh_in_cookie())
    r.headers.push_back(
        {"Set-Cookie",
         cookie_header(g.refresh_token, (g.refresh_expires_at - clock.now_ms()) / 1000)});
  r.headers.push_back({"Cache-Control", "no-store"});
  return r;
}

// An Outcome holds either a domain Error, which is sent as a failure response, or a Grant.
Response outcome_response(const da::Outcome<da::Grant>& o, const domain::Clock& clock) {
  if (const auto* e = std::get_if<domain::Error>(&o)) return Response::failure(*e);
  return grant_response(std::get<da::Grant>(o), clock);
}

// A refreshToken in the body, up to 200 characters, is validated first, and any issue is thrown. A
// non-empty body token wins; an absent or empty one falls back to the cookie, and the result can
// be nullopt when neither exists.
std::optional<std::string> refresh_token_of(Request& req) {
  Issues issues;
  ObjectReader in(req.body, issues);
  auto t = in.string("refreshToken", {.max = 200});
  in.finish();
  issues.throw_if_any();
  if (t && !t->empty()) return t;
  return req.cookie(kRefreshCookie);
}

// The 302 has an empty text/plain body; the target travels only in Location, marked no-store.
Response redirect(const std::string& location) {
  Response r;
  r.status = 302;
  r.raw = "";
  r.content_type = "text/plain";
  r.headers.push_back({"Location", location});
  r.headers.push_back({"Cache-Control", "no-store"});
  return r;
}

}  // namespace

// settings, clock and mailer are captured by reference, so they must outlive the router. pub makes
// a route public with a 16 KiB body cap.
void register_routes(Router& router, domain::Services& services, da::Mailer& mailer) {
  const domain::Settings& s = services.settings;
  const domain::Clock& clock = services.clock;
  const RouteOptions pub{.access = Access::public_, .max_body = 16 * 1024};

  router.post(
      "/auth/signup",
      [&s, &mailer, &clock](Request& req, domain::Context& ctx) {
        Issues issues;
        ObjectReader in(req.body, issues);
        da::SignupInput su;
        su.name =
            in.string("name", {.min = 2, .max = 120, .trim = true, .required = true}).value_or("");
        su.email = in.email("email", true).value_or("");
        su.password = in.string("password", {.min = 10, .max = 200, .required = true}).value_or("");
        su.org_name = in.string("orgName", {.min = 2, .max = 120, .trim = true});
        su.org_invite_token = in.string("orgInviteToken", {.min = 8, .max = 200});
        su.title = in.string("title", {.max = 120, .trim = true});
        // After trimming, an empty title is treated as if no title were given.
        if (su.title && su.title->empty()) su.title.reset();
        su.device = read_device(in);
        in.finish();
        issues.throw_if_any();
        // The hash exists only when prepare computed one; otherwise su.password_hash keeps its
        // default.
        if (req.prepared.contains("passwordHash"))
          su.password_hash = req.prepared["passwordHash"].get<std::string>();
        return outcome_response(da::signup(ctx, s, mailer, su), clock);
      },
      RouteOptions{.access = Access::public_, .max_body = 16 * 1024, .prepare = [](Request& req) {
                     // Hash before the transaction; the handler still validates the password.
                     auto p = req.body.find("password");
                     // Only string passwords of at least 10 characters, the handler's own minimum,
                     // are hashed here; anything else leaves req.prepared without passwordHash.
                     if (p != req.body.end() && p->is_string() &&
                         p->get<std::string>().size() >= 10 && p->get<std::string>().size() <= 800)
                       req.prepared["passwordHash"] = da::hash_password(p->get<std::string>());
                   }});

  router.get(
      "/auth/signup/confirm/{token}",
      [](Request& req, domain::Context& ctx) {
        // The confirmation token comes from the path and is given to the domain unchecked here.
        return Response::ok(da::preview_confirmation(ctx, req.param("token")));
      },
      pub);

  router.post(
      "/auth/signup/confirm",
      [&s, &clock](Request& req, domain::Context& ctx) {
        Issues issues;
        ObjectReader in(req.body, issues);
        auto token = in.string("token", {.min = 20, .max = 100, .required = true});
        auto device = read_device(in);
        in.finish();
        issues.throw_if_any();
        // confirm_signup yields a Grant directly, so there is no Outcome to unpack.
        return grant_response(da::confirm_signup(ctx, s, *token, device), clock);
      },
      pub);

  router.post(
      "/auth/login",
      [&s, &clock](Request& req, domain::Context& ctx) {
        Issues issues;
        ObjectReader in(req.body, issues);
        auto email = in.email("email", true);
        auto password = in.string("password", {.min = 1, .max = 200, .required = true});
        auto device = read_device(in);
        in.finish();
        issues.throw_if_any();
        // verdict stays nullopt when prepare stored nothing, and login receives it that way.
        std::optional<da::PasswordVerdict> verdict;
        if (req.prepared.contains("hash"))
          verdict = da::PasswordVerdict{req.prepared["hash"].get<std::string>(),
                                        req.prepared["ok"].get<bool>()};
        return outcome_response(
            da::login(ctx, s, *email, *password, device, req.client_address, verdict), clock);
      },
      RouteOptions{
          .access = Access::public_, .max_body = 16 * 1024, .prepare = [&services](Request& req) {
            // Verify before the transaction, against the same address the handler will read.
            auto e = req.body.find("email");
            auto p = req.body.find("password");
            if (e == req.body.end() || !e->is_string() || p == req.body.end() || !p->is_string())
              return;
            // The e-mail is normalised before the check, so a value that cannot be normalised
            // skips the verification entirely.
            const auto email = normal_email(e->get<std::string>());
            if (!email) return;
            // check_password may return nothing, in which case "hash" and "ok" are both left
            // unset.
            if (auto v = da::check_password(services.store, services.settings, services.clock,
                                            *email, p->get<std::string>(), req.client_address)) {
              req.prepared["hash"] = v->hash;
              req.prepared["ok"] = v->ok;
            }
          }});

  router.post(
      "/auth/refresh",
      [&s, &clock](Request& req, domain::Context& ctx) {
        auto token = refresh_token_of(req);
        // A request with no token in either the body or the cookie is refused as unauthorised
        // before the domain is called.
        if (!token) return Response::failure(domain::unauthorized("Falta el token de renovación"));
        return outcome_response(da::refresh(ctx, s, *token), clock);
      },
      pub);

  router.post(
      "/auth/logout",
      [](Request& req, domain::Context& ctx) {
        // Logout runs even without a token, and the cookie is cleared in every case.
        da::logout(ctx, refresh_token_of(req));
        Response r = Response::ok({{"ok", true}});
        r.headers.push_back({"Set-Cookie", cookie_header("", 0)});
        return r;
      },
      pub);

  router.get(
      "/auth/{provider}/start",
      [&s](Request& req, domain::Context& ctx) {
        // The provider and the raw query are passed to the domain, which decides the redirect
        // target.
        return redirect(da::sso_start(ctx, s, req.param("provider"), req.query));
      },
      pub);

  router.get(
      "/auth/{provider}/callback",
      [&s](Request& req, domain::Context& ctx) {
        return redirect(da::sso_callback(ctx, s, req.param("provider"), req.query));
      },
      pub);

  router.post(
      "/auth/sso/exchange",
      [&s, &clock](Request& req, domain::Context& ctx) {
        Issues issues;
        ObjectReader in(req.body, issues);
        // Renaming first lets a snake-case code_verifier be read under the camel-case key.
        in.rename("code_verifier", "codeVerifier");
        auto code = in.string("code", {.min = 16, .max = 200, .required = true});
        // The verifier must be 43 to 128 characters drawn from letters, digits and ._~-.
        auto verifier = in.string("codeVerifier", {.required = true,
                                                   .pattern = "^[A-Za-z0-9._~-]{43,128}$",
                                                   .pattern_message = "Verificador inválido"});
        auto device = read_device(in);
        in.finish();
        issues.throw_if_any();
        return grant_response(da::sso_exchange(ctx, s, *code, *verifier, device), clock);
      },
      pub);

  // The session routes are registered without pub, so they take the router's default options
  // instead of public access.
  router.get("/sessions",
             [](Request&, domain::Context& ctx) { return Response::ok(da::list_sessions(ctx)); });

  router.del("/sessions/{id}", [](Request& req, domain::Context& ctx) {
    da::revoke_session(ctx, req.param("id"));
    return Response::ok({{"ok", true}});
  });
}

}  // namespace wendro::api::auth

/*
 * Fills an empty store with a demo setup inside one transaction: eight accounts sharing one
 * password hash, two organisations with their members, a shared workspace with a guest whose
 * access expires, an agent, seven conversations, fifty rounds of messages across them, and then a
 * thread and a side conversation branched from the site group's latest message. A FakeClock starts
 * ten days in the past and is moved forward before messages are written, so timestamps rise in the
 * order the messages are inserted. If the first person's address already exists, nothing is
 * written and created stays false. The people, conversations and messages written are counted into
 * the returned SeedResult.
 */
#include "app/seed.hpp"

#include "domain/auth/accounts.hpp"
#include "domain/common/ids.hpp"
#include "domain/scope/scope.hpp"

#include "domain/conversations/conversations.hpp"
#include "domain/messages/messages.hpp"
#include "domain/threads/threads.hpp"

#include <cstdlib>

namespace wendro::app {

using nlohmann::json;

// The environment value is used only when it has at least ten characters; an unset or shorter
// value falls back to the built-in default, so a short override is ignored without any error.
std::string demo_password() {
  const char* v = std::getenv("WENDRO_DEMO_PASSWORD");
  return v && std::string(v).size() >= 10 ? std::string(v) : std::string("wendro-demo-2026");
}

namespace {

// One demo account. An empty org means the person joins no organisation, and owners are not joined
// in a separate step because each organisation is created with its owner's id.
struct Person {
  const char* name;
  const char* email;
  const char* title;
  const char* org;   // "norte" or "sur"
  const char* role;  // organisation role
};

// The first entry is both the sign-in account and the marker that seeding already ran, so
// reordering this table changes both.
const Person kPeople[] = {
    {"Ana Ruiz", "ana@norte.example", "Directora de operaciones", "norte", "owner"},
    {"Bruno Díaz", "bruno@norte.example", "Jefe de almacén", "norte", "admin"},
    {"Carla Gómez", "carla@norte.example", "Compras", "norte", "member"},
    {"Diego Martín", "diego@norte.example", "Transporte", "norte", "member"},
    {"Elena Torres", "elena@sur.example", "Gerente de proyecto", "sur", "owner"},
    {"Fabio Ríos", "fabio@sur.example", "Ingeniero de obra", "sur", "member"},
    {"Gabriela León", "gabriela@sur.example", "Calidad", "sur", "member"},
    {"Hugo Vidal", "hugo@consultora.example", "Consultor externo", "", ""},
};

// Message bodies are picked by index modulo this table's size, which sizeof computes, so lines can
// be added or removed without touching the loop.
const char* kLines[] = {
    "Buenos días, ¿cómo vamos con el envío de hoy?",
    "El camión sale a las 10:30 desde el almacén norte.",
    "Perfecto, aviso al equipo de obra.",
    "¿Tenemos ya la confirmación del proveedor?",
    "Sí, llegó anoche. Os reenvío el albarán.",
    "Revisad el plano actualizado antes de la reunión.",
    "Hay un retraso de media hora por tráfico.",
    "Gracias por avisar 🙌",
    "¿Podemos mover la revisión de calidad al jueves?",
    "Jueves me va bien a partir de las 12.",
    "Subo las fotos de la descarga en un momento.",
    "La grúa está reservada para el lunes.",
    "Necesitamos 40 palés más para la segunda fase.",
    "Lo pido hoy mismo a compras.",
    "¿Quién se encarga del acta de la reunión?",
    "Yo la preparo y la comparto aquí.",
    "El cliente pregunta por la fecha de entrega final.",
    "Si todo sigue así, el día 28.",
    "Ojo con la lluvia del miércoles, puede afectar al hormigonado.",
    "Tomo nota, lo comento con Fabio.",
};

}  // namespace

SeedResult seed_demo(store::Store& store) {
  SeedResult out;
  out.sign_in_email = kPeople[0].email;
  domain::SystemClock system;
  // Messages are spread over the last ten days, oldest first.
  domain::FakeClock clock(system.now_ms() - 10LL * 24 * 60 * 60 * 1000);
  domain::NullNotifier none;
  store.transaction([&](store::Connection& db) {
    // The marker check shares the transaction with every insert below.
    if (db.query_one("SELECT 1 FROM users WHERE email = ?", {kPeople[0].email})) return;
    out.created = true;
    // A context with no caller, used for steps that need no acting user; steps that must act as a
    // person get a CallerContext from ctx_of instead.
    domain::Context root{db, clock, none, nullptr};
    // Hashed once and reused for all eight accounts, because each Argon2id hash is deliberately
    // slow.
    const std::string hash = domain::auth::hash_password(demo_password());
    std::map<std::string, std::string> ids;  // email -> id
    for (const auto& p : kPeople) {
      ids[p.email] = domain::auth::create_user(root, p.name, p.email, hash, std::string(p.title));
      ++out.people;
    }
    // The caller has an empty session id and platform "web". ids.at() throws for an address that
    // was never created, whereas ids[] used elsewhere would quietly insert an empty id.
    auto ctx_of = [&](const char* email) {
      return domain::CallerContext{ids.at(email), "", "web"};
    };
    std::string norte = domain::scope::create_organization(
        root, "Norte Logística", ids["ana@norte.example"], "norte.example");
    std::string sur = domain::scope::create_organization(root, "Sur Ingeniería",
                                                         ids["elena@sur.example"], "sur.example");
    // The consultant's empty org maps to "" and joins nothing; owners are skipped since they
    // already own their organisation.
    for (const auto& p : kPeople) {
      std::string org = std::string(p.org) == "norte" ? norte
                        : std::string(p.org) == "sur" ? sur
                                                      : "";
      if (!org.empty() && std::string(p.role) != "owner")
        domain::scope::join_organization(root, org, ids[p.email], p.role);
    }
    // The shared workspace: Norte's, with Sur taking part and an outside consultant as guest.
    auto ana = ctx_of("ana@norte.example");
    domain::Context as_ana{db, clock, none, &ana};
    json ws = domain::scope::create_workspace(as_ana,
                                              {"Proyecto Puerto", "Obra y logística", "⚓", norte});
    std::string shared = ws["id"];
    for (const char* e : {"bruno@norte.example", "carla@norte.example", "elena@sur.example",
                          "fabio@sur.example", "gabriela@sur.example"})
      domain::scope::add_workspace_member(root, shared, ids[e], "member", std::nullopt);
    // The guest's expiry is forty days past the fake clock, which still stands ten days in the
    // past: now − 10 days + 40 days ≈ now + 30 days.
    domain::scope::add_workspace_member(root, shared, ids["hugo@consultora.example"], "guest",
                                        clock.now_ms() + 40LL * 24 * 60 * 60 * 1000);
    domain::scope::create_agent(as_ana, norte, "@asistente", std::string("Agente de avisos"));

    namespace dc = domain::conversations;
    namespace dm = domain::messages;
    // Creation calls answer either with the object itself ("id") or wrapped under "conversation";
    // any other shape gives an empty id, and the message loop skips such conversations.
    auto id_of = [](const json& j) -> std::string {
      if (j.contains("id")) return j["id"];
      if (j.contains("conversation")) return j["conversation"]["id"];
      return {};
    };
    // authors starts with the creator, then the members in the order given; the message loop
    // rotates through this list.
    struct Conv {
      std::string id;
      std::vector<std::string> authors;
    };
    std::vector<Conv> convs;
    // Creates a group as its owner in the given workspace and records every member as a possible
    // author.
    auto group = [&](const char* owner, const std::string& workspace, const char* name,
                     std::vector<const char*> members, const char* kind) {
      auto c = ctx_of(owner);
      domain::Context cx{db, clock, none, &c};
      dc::GroupInput g;
      g.name = name;
      g.kind = kind;
      for (auto* m : members) g.memberIds.push_back(ids[m]);
      Conv conv{id_of(dc::createInWorkspace(cx, workspace, g)), {ids[owner]}};
      for (auto* m : members) conv.authors.push_back(ids[m]);
      convs.push_back(conv);
    };
    // Each organisation's home workspace is looked up rather than returned by create_organization;
    // the result is dereferenced straight away, so the row is expected to exist once the
    // organisation is created.
    std::string norte_home =
        db.query_one("SELECT id FROM workspaces WHERE owning_org_id = ? AND is_org_home = 1",
                     {norte})
            ->str(0);
    std::string sur_home =
        db.query_one("SELECT id FROM workspaces WHERE owning_org_id = ? AND is_org_home = 1", {sur})
            ->str(0);
    // Must stay first: convs[0] is the site group that the thread and side conversation branch
    // from below.
    group("ana@norte.example", shared, "Coordinación de obra",
          {"bruno@norte.example", "carla@norte.example", "elena@sur.example", "fabio@sur.example",
           "hugo@consultora.example"},
          "group");
    group("ana@norte.example", norte_home, "Equipo Norte",
          {"bruno@norte.example", "carla@norte.example", "diego@norte.example"}, "internal");
    group("elena@sur.example", sur_home, "Equipo Sur",
          {"fabio@sur.example", "gabriela@sur.example"}, "internal");
    // A one-to-one conversation opened by a with b; both are recorded as authors, a first.
    auto direct = [&](const char* a, const char* b) {
      auto c = ctx_of(a);
      domain::Context cx{db, clock, none, &c};
      convs.push_back({id_of(dc::openDirect(cx, ids[b])), {ids[a], ids[b]}});
    };
    direct("ana@norte.example", "bruno@norte.example");
    direct("ana@norte.example", "elena@sur.example");
    direct("carla@norte.example", "fabio@sur.example");
    {
      auto c = ctx_of("elena@sur.example");
      domain::Context cx{db, clock, none, &c};
      convs.push_back(
          {id_of(dc::createChat(cx, {ids["ana@norte.example"], ids["fabio@sur.example"]},
                                std::string("Entrega fase 2"))),
           {ids["elena@sur.example"], ids["ana@norte.example"], ids["fabio@sur.example"]}});
    }
    // Counts only the seven conversations in convs; the thread and side conversation add two at
    // the end.
    out.conversations = static_cast<int>(convs.size());
    const int per_conversation = 50;
    // Ten days are split into 51 steps: 864,000,000 ms / 51 = 16,941,176 ms, about 4.7 hours.
    // Fifty steps move the clock about 9.8 days, so the later one-minute advances still stay short
    // of the real current time.
    const int64_t step = (10LL * 24 * 60 * 60 * 1000) / (per_conversation + 1);
    for (int i = 0; i < per_conversation; ++i) {
      // One advance per round, so every conversation's message in the same round gets the same
      // timestamp.
      clock.advance(step);
      for (size_t k = 0; k < convs.size(); ++k) {
        const auto& conv = convs[k];
        if (conv.id.empty()) continue;
        dm::NewMessage m;
        // The k*3 offset makes conversations show different lines in the same round; e.g. round 2
        // in conversation 1 uses line (2 + 3) % 20 = 5.
        m.body = kLines[(i + k * 3) % (sizeof kLines / sizeof *kLines)];
        // Authors rotate by round plus conversation index; e.g. round 4 in a direct conversation
        // at k = 3 picks (4 + 3) % 2 = 1, its second person.
        const std::string& author = conv.authors[(i + k) % conv.authors.size()];
        dm::insert(root, conv.id, author, m);
        ++out.messages;
      }
    }
    // A thread branched from the site group's latest message, with a few replies, and a private
    // side question about the same message.
    {
      namespace dt = domain::threads;
      const std::string site = convs[0].id;
      // The anchor is the site group's highest-seq message of kind 'text', i.e. the last one
      // written by the loop above.
      const std::string anchor =
          db.query_one(
                "SELECT id FROM messages WHERE conversation_id = ? AND kind = 'text' ORDER BY seq "
                "DESC LIMIT 1",
                {site})
              ->str(0);
      // Each reply moves the clock one minute forward first, so replies sort after the thread's
      // creation and after each other.
      auto say = [&](const std::string& conversation, const char* who, const char* text) {
        clock.advance(60 * 1000);
        dm::NewMessage m;
        m.body = text;
        dm::insert(root, conversation, ids[who], m);
        ++out.messages;
      };
      auto a = ctx_of("ana@norte.example");
      domain::Context cx{db, clock, none, &a};
      clock.advance(60 * 1000);
      // Created as Ana, who owns the site group; the anchor ties the thread to that message.
      const std::string thread =
          id_of(dt::derive(cx, site,
                           {anchor, "same", std::string("Hilo · Horario de descarga"),
                            std::string("Acordar la ventana de descarga del jueves")}));
      say(thread, "elena@sur.example", "Podemos recibir de 8:00 a 11:00.");
      say(thread, "bruno@norte.example", "Perfecto, salimos a las 7:15 del almacén.");
      say(thread, "ana@norte.example", "Queda así: descarga el jueves a partir de las 8:00.");
      clock.advance(60 * 1000);
      // A side conversation on the same anchor with Bruno as the only other participant; the last
      // field carries the question text.
      const std::string side =
          id_of(dt::openSide(cx, site,
                             {anchor,
                              std::nullopt,
                              {ids["bruno@norte.example"]},
                              std::string("¿Tenemos grúa disponible ese día?")}));
      say(side, "bruno@norte.example", "Sí, la reservo hoy mismo.");
      // Adds the thread and the side conversation, which were never put in convs.
      out.conversations += 2;
    }
  });
  return out;
}

}  // namespace wendro::app

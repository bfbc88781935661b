/*
 * Runs the first instance's side of the per-user launch channel on the GLib main loop, and decides
 * at start whether this process is that instance. claim asks InstanceServer for the role: the
 * primary gets a GlibInstanceChannel, and a secondary hands its deep links to the running copy.
 * The channel accepts connections and reads each one with a read watch and a 5-second timeout. It
 * keeps only the deep links of a finished launch and passes them to the handler, or queues them
 * until set_handler is called.
 */
#include "platform/gtk/single_instance_gtk.h"

#include <glib-unix.h>
#include <glib.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <map>

#include "core/deep_link.h"
#include "core/single_instance.h"

namespace wendro::gtk {

namespace {

using namespace std::chrono_literals;

// A launch still being read; a writer that stalls is dropped after this long.
constexpr guint kConnectionTimeoutMs = 5000;
// How long a later launch waits for the first copy, which may still be starting up.
constexpr auto kHandOverTimeout = 10s;

class GlibInstanceChannel final : public InstanceChannel {
 public:
  explicit GlibInstanceChannel(InstanceServer server) : server_(std::move(server)) {
    listen_source_ =
        g_unix_fd_add(server_.listen_fd(), G_IO_IN, &GlibInstanceChannel::on_accept, this);
  }

  ~GlibInstanceChannel() override {
    if (listen_source_ != 0) {
      g_source_remove(listen_source_);
    }
    // finish erases the entry from pending_, so each pass shrinks the map until it is empty.
    while (!pending_.empty()) {
      finish(pending_.begin()->second.get());
    }
  }

  void set_handler(LaunchHandler handler) override {
    handler_ = std::move(handler);
    // The backlog is moved out first, so queued_ is empty while the handler runs; launches are
    // replayed in arrival order.
    auto queued = std::move(queued_);
    queued_.clear();
    for (const auto& urls : queued) {
      handler_(urls);
    }
  }

 private:
  struct Pending {
    GlibInstanceChannel* owner = nullptr;
    std::unique_ptr<LaunchConnection> connection;
    guint read_source = 0;
    guint timeout_source = 0;
  };

  static gboolean on_accept(gint, GIOCondition, gpointer data) {
    auto* self = static_cast<GlibInstanceChannel*>(data);
    // Accepts until accept_connection returns a negative value, so several launches waiting
    // together are all taken in one wake-up.
    for (int fd = self->server_.accept_connection(); fd >= 0;
         fd = self->server_.accept_connection()) {
      auto p = std::make_unique<Pending>();
      p->owner = self;
      p->connection = std::make_unique<LaunchConnection>(fd);
      p->read_source = g_unix_fd_add(fd, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR),
                                     &GlibInstanceChannel::on_readable, p.get());
      p->timeout_source =
          g_timeout_add(kConnectionTimeoutMs, &GlibInstanceChannel::on_timeout, p.get());
      // Keyed by descriptor, which finish uses to erase the entry.
      self->pending_[fd] = std::move(p);
    }
    return G_SOURCE_CONTINUE;
  }

  static gboolean on_readable(gint, GIOCondition, gpointer data) {
    auto* p = static_cast<Pending*>(data);
    auto status = p->connection->on_readable();
    // Done and any other final status both close the connection; only Done passes its URLs on.
    if (status == LaunchDecoder::Status::NeedMore) {
      return G_SOURCE_CONTINUE;
    }
    // Read before finish, which destroys `p`.
    GlibInstanceChannel* self = p->owner;
    std::vector<std::string> urls;
    if (status == LaunchDecoder::Status::Done) {
      urls = p->connection->urls();
    }
    p->read_source = 0;  // this source ends by returning G_SOURCE_REMOVE
    self->finish(p);
    if (status == LaunchDecoder::Status::Done) {
      self->deliver(std::move(urls));
    }
    return G_SOURCE_REMOVE;
  }

  static gboolean on_timeout(gpointer data) {
    auto* p = static_cast<Pending*>(data);
    // Zeroed so that finish does not remove the timeout source that is dispatching now.
    p->timeout_source = 0;
    p->owner->finish(p);
    return G_SOURCE_REMOVE;
  }

  // Closes one connection and forgets its sources.
  void finish(Pending* p) {
    if (p->read_source != 0) {
      g_source_remove(p->read_source);
    }
    if (p->timeout_source != 0) {
      g_source_remove(p->timeout_source);
    }
    pending_.erase(p->connection->fd());
  }

  void deliver(std::vector<std::string> urls) {
    std::vector<std::string> links;
    for (auto& u : urls) {
      if (is_deep_link(u)) {
        links.push_back(std::move(u));
      }
    }
    // A launch with no deep links still reaches the handler, as an empty list.
    if (handler_) {
      handler_(links);
    } else {
      queued_.push_back(std::move(links));
    }
  }

  InstanceServer server_;
  guint listen_source_ = 0;
  std::map<int, std::unique_ptr<Pending>> pending_;
  LaunchHandler handler_;
  std::vector<std::vector<std::string>> queued_;
};

}  // namespace

// Arguments are NUL-separated: "app\0x\0" yields "app" and "x". The trailing NUL adds no empty
// argument, because the loop stops once start reaches the size. The first argument, the program,
// is skipped below.
std::vector<std::string> launch_deep_links() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start < all.size()) {
    std::size_t end = all.find('\0', start);
    if (end == std::string::npos) {
      end = all.size();
    }
    args.emplace_back(all.substr(start, end - start));
    start = end + 1;
  }
  std::vector<std::string> links;
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (is_deep_link(args[i])) {
      links.push_back(args[i]);
    }
  }
  return links;
}

InstanceChannel::Outcome InstanceChannel::claim(const std::vector<std::string>& urls,
                                                std::unique_ptr<InstanceChannel>& channel,
                                                std::string& error) {
  // An unset XDG_RUNTIME_DIR is passed on as nullopt.
  const char* runtime = g_getenv("XDG_RUNTIME_DIR");
  auto dir =
      instance_directory(runtime != nullptr ? std::optional<std::string>(runtime) : std::nullopt);
  auto server = InstanceServer::claim(dir);
  switch (server.role()) {
    case InstanceServer::Role::Primary:
      channel = std::make_unique<GlibInstanceChannel>(std::move(server));
      return Outcome::First;
    case InstanceServer::Role::Secondary:
      if (hand_over_launch(dir, urls, kHandOverTimeout)) {
        return Outcome::HandedOver;
      }
      error = "wendro ya está abierto pero no responde";
      return Outcome::Unanswered;
    // A failed claim ends as Unavailable, with the server's error text.
    case InstanceServer::Role::Failed:
      break;
  }
  error = server.error();
  return Outcome::Unavailable;
}

}  // namespace wendro::gtk

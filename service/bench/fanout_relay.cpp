// Fan-out relay for the benchmark: every client joins one room; a "send" is relayed to the
// whole room as "msg" with the same arguments. No storage, like the reference relay.
//
//   fanout-relay --port N
#include <pthread.h>

#include <csignal>
#include <iostream>
#include <string>

#include "net/server.hpp"

int main(int argc, char** argv) {
  using namespace wendro::net;
  ServerOptions options;
  options.port = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::string(argv[i]) == "--port")
      options.port = static_cast<std::uint16_t>(std::stoi(argv[i + 1]));
  }
  options.socketio_path = "/socket.io/";
  options.max_connections = 100000;
  options.worker_threads = 1;

  Server server(std::move(options));
  auto& room = server.sockets().of("/");
  room.on_connection([&room](const socketio::SocketPtr& socket) {
    socket->join("all");
    socket->on_inline("send", [&room](const socketio::SocketPtr&, const nlohmann::json& args,
                                      socketio::Ack) { room.emit_to("all", "msg", args); });
    return socketio::ConnectResult::accept();
  });

  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  try {
    server.start();
  } catch (const std::exception& e) {
    std::cerr << "fanout-relay: " << e.what() << "\n";
    return 1;
  }
  std::cout << "listening on " << server.port() << std::endl;
  int sig = 0;
  sigwait(&set, &sig);
  server.stop();
  return 0;
}

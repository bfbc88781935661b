// A small Socket.IO server built on the transport library, used by the channel tests.
//
//   socketio-echo --port N [--path /socket.io/] [--address 127.0.0.1]
//
// On a connection to "/" or "/custom" it emits "auth" with the handshake's auth payload, echoes
// "message" as "message-back" and acknowledges "message-with-ack" with the same arguments.
#include <pthread.h>

#include <csignal>
#include <iostream>

#include <boost/program_options.hpp>

#include "net/server.hpp"

int main(int argc, char** argv) {
  namespace po = boost::program_options;
  using namespace wendro::net;

  po::options_description desc("socketio-echo options");
  desc.add_options()("help", "show this help")("port", po::value<unsigned>()->default_value(0),
                                               "port to listen on (0: any free port)")(
      "address", po::value<std::string>()->default_value("127.0.0.1"), "address to listen on")(
      "path", po::value<std::string>()->default_value("/socket.io/"), "Socket.IO path");
  po::variables_map vm;
  try {
    po::store(po::parse_command_line(argc, argv, desc), vm);
    po::notify(vm);
  } catch (const std::exception& e) {
    std::cerr << "socketio-echo: " << e.what() << "\n" << desc;
    return 2;
  }
  if (vm.count("help")) {
    std::cout << desc;
    return 0;
  }
  if (vm["port"].as<unsigned>() > 65535) {
    std::cerr << "socketio-echo: --port must be 0..65535\n";
    return 2;
  }

  ServerOptions options;
  options.address = vm["address"].as<std::string>();
  options.port = static_cast<std::uint16_t>(vm["port"].as<unsigned>());
  options.socketio_path = vm["path"].as<std::string>();
  options.ping_interval = std::chrono::milliseconds(300);
  options.ping_timeout = std::chrono::milliseconds(200);
  options.max_payload = 1000000;
  options.connect_timeout = std::chrono::milliseconds(1000);

  Server server(std::move(options));
  auto echo = [](const socketio::SocketPtr& socket) {
    socket->emit("auth", nlohmann::json::array({socket->handshake().auth}));
    socket->on("message", [](const socketio::SocketPtr& s, const nlohmann::json& args,
                             socketio::Ack) { s->emit("message-back", args); });
    socket->on("message-with-ack", [](const socketio::SocketPtr&, const nlohmann::json& args,
                                      socketio::Ack ack) { ack(args); });
    return socketio::ConnectResult::accept();
  };
  server.sockets().of("/").on_connection(echo);
  server.sockets().of("/custom").on_connection(echo);

  // Block the stop signals before any thread starts so that only sigwait below sees them.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);

  try {
    server.start();
  } catch (const std::exception& e) {
    std::cerr << "socketio-echo: " << e.what() << "\n";
    return 1;
  }
  // The tests read this line to learn the port.
  std::cout << "listening on " << server.port() << std::endl;

  int sig = 0;
  sigwait(&set, &sig);
  server.stop();
  return 0;
}

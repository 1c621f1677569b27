// A real loopback server for transport tests: dispatcher with the test's own
// commands, executors, per-run secrets, and `main` running on its own thread.
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <thread>

#include "shell/assets.hpp"
#include "shell/dispatcher.hpp"
#include "shell/executors.hpp"
#include "shell/shared_state.hpp"
#include "shell/transport/security.hpp"
#include "shell/transport/server.hpp"

namespace kavro::shell::testing {

struct LiveServer {
  AppState state;
  ExportLog log;
  PrintJobs jobs;
  Executors ex{1, 1};
  SecretStore secrets;
  Dispatcher dispatcher;
  std::unique_ptr<Server> server;
  std::thread main_thread;

  // `configure` adjusts the serving configuration before the bind.
  LiveServer(std::span<const ExtraCommand> extras, const std::function<void(ServerConfig&)>& configure)
      : dispatcher{Services{&state, &log, &jobs, nullptr, &ex}, extras} {
    ex.start();
    ServerConfig cfg;
    cfg.serve = true;
    configure(cfg);
    server = std::move(*Server::bind(ex, dispatcher, secrets, packed_assets(), 0, cfg));
    server->start_accepting();
    main_thread = std::thread([this] { ex.run_main(); });
  }
  LiveServer(const LiveServer&) = delete;
  LiveServer& operator=(const LiveServer&) = delete;
  ~LiveServer() {
    server->stop();
    ex.stop();
    main_thread.join();
    ex.join();
  }
  std::string token() { return secrets.redeem(secrets.mint_code(kMainLabel))->token; }
  [[nodiscard]] std::string host() const { return "127.0.0.1:" + std::to_string(server->port()); }
};

}  // namespace kavro::shell::testing

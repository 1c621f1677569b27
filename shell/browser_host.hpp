// BrowserHost: the interface in the user's browser over the loopback server.
//
// Opening the interface mints a one-time code and writes a trampoline page
// ($XDG_RUNTIME_DIR/kavro/<h>/open.html, folder 0700, file 0600) that
// redirects to http://127.0.0.1:<port>/?k=<code>#/ and is deleted once a
// code is redeemed; xdg-open then gets the file, so the code never appears
// in a process list. Without XDG_RUNTIME_DIR the address itself goes to
// xdg-open (the code is single use and expires after 60 s).
//
// The port is kept in <data>/.shell.json so the page's origin (and with it
// its local storage) stays the same from run to run.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/host.hpp"
#include "shell/transport/security.hpp"

namespace kavro::shell {

namespace dialogs {
class DialogFacility;
}
class Executors;
class Server;

// The ports to try for a data folder: the saved one first, then the first
// choice 49152 + H(uid, data folder) mod 16000 and the ones after it.
[[nodiscard]] std::vector<std::uint16_t> port_candidates(const std::filesystem::path& data_dir, unsigned uid,
                                                         std::optional<std::uint16_t> saved, std::size_t count = 32);
[[nodiscard]] std::optional<std::uint16_t> read_saved_port(const std::filesystem::path& data_dir);
void save_port(const std::filesystem::path& data_dir, std::uint16_t port);

class BrowserHost final : public ShellHost {
 public:
  BrowserHost(Executors& executors, SecretStore& secrets, std::filesystem::path data_dir, bool open_pages);
  ~BrowserHost() override;

  void attach(Server* server);

  void emit(std::string_view event, std::string payload_json) override;
  std::expected<void, std::string> open_url(const std::string& url) override;
  std::expected<void, std::string> open_folder(const std::filesystem::path& dir) override;
  void restart() override;
  DialogAnswer show_dialog(const DialogRequest& request) override;
  void exit(int code) override;
  void activate_main() override;
  std::optional<std::string> mint_url(std::string_view label) override;
  std::optional<std::string> mint_print_url(std::uint64_t job) override;
  void end_print_job(std::uint64_t job) override;
  std::string_view app_version() const override;

  // Dialogs answered from a script (test-hook builds; see dialogs.hpp).
  void use_dialog_script(const std::filesystem::path& script);

  // Opens the main page in the user's browser (through the trampoline).
  void open_interface();
  // A code was redeemed: the trampoline has done its work.
  void code_redeemed();

  [[nodiscard]] int exit_code() const { return exit_code_; }
  [[nodiscard]] bool restart_requested() const { return restart_; }
  [[nodiscard]] std::uint16_t port() const { return port_; }

 private:
  Executors& executors_;
  SecretStore& secrets_;
  std::filesystem::path data_dir_;
  bool open_pages_;
  std::atomic<Server*> server_{nullptr};
  std::uint16_t port_ = 0;
  std::atomic<int> exit_code_{0};
  std::atomic<bool> restart_{false};
  std::mutex trampoline_mutex_;
  std::optional<std::filesystem::path> trampoline_;
  std::unique_ptr<dialogs::DialogFacility> dialogs_;
};

}  // namespace kavro::shell

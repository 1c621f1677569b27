// kavro: the program. Start-up, in order: the data folder; logging and the
// panic log; "Kavro starting"; single instance (a second copy hands over
// and exits 0 before it opens anything); the shared state ExportLog and
// PrintJobs; the dispatcher; the loopback server (bound early, accepting
// only after setup); setup_app on main; the event loop. Exit 0 for a
// normal end (SIGTERM/SIGINT included) and a second copy, 101 when
// start-up fails.
//
// With a display the interface opens in its own window (GtkHost): GTK
// keeps this thread and the command loop `main` gets its own. --browser
// opens the user's browser instead; --serve and --no-open open nothing.
//
//   kavro [--serve] [--browser] [--port N] [--url-file FILE] [--no-open] [--open-url]
//         [--chromium PATH]       (the browser that prints PDF reports)
//         [--dev-origin ORIGIN]   (debug builds)
//         [--dialog-script FILE]  (test-hook builds: scripted file dialogs,
//                                  see shell/dialogs/dialogs.hpp)
//         [--automation]          (test-hook builds: the window may be driven
//                                  by WebKitWebDriver)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>

#include <spdlog/spdlog.h>

#include "kavro/app/data_dir.hpp"
#include "kavro/app/reports/export_files.hpp"
#include "kavro/app/service_account/service_config.hpp"
#include "shell/commands/question_hooks.hpp"
#include "kavro/core/heap.hpp"
#include "kavro/core/json/parse.hpp"
#include "shell/assets.hpp"
#include "shell/background/background.hpp"
#include "shell/browser_host.hpp"
#include "shell/core_dumps.hpp"
#include "shell/commands/update/updater.hpp"
#include "shell/dispatcher.hpp"
#include "shell/executors.hpp"
#include "shell/gtk_host.hpp"
#include "shell/generated/service_settings.hpp"
#include "shell/generated/version.hpp"
#include "shell/logging.hpp"
#include "shell/print/print_host.hpp"
#include "shell/setup.hpp"
#include "shell/shared_state.hpp"
#include "shell/shutdown.hpp"
#include "shell/single_instance.hpp"
#include "shell/starters.hpp"
#include "shell/transport/server.hpp"

namespace {

using namespace kavro::shell;
namespace fs = std::filesystem;

struct Options {
  bool serve = false;
  bool browser = false;
  bool automation = false;
  std::optional<std::uint16_t> port;
  std::optional<fs::path> url_file;
  bool no_open = false;
  bool open_url = false;
  std::string dev_origin;
  std::optional<fs::path> dialog_script;
  std::optional<std::string> update_feed;
  std::optional<fs::path> update_pubkey;
  std::optional<std::string> service_url;
  std::optional<std::string> service_host;
  std::optional<double> service_rate;
  std::optional<std::chrono::milliseconds> service_timeout;
};

[[noreturn]] void usage(const char* msg) {
  std::fprintf(stderr, "kavro: %s\nusage: kavro [--serve] [--browser] [--port N] [--url-file FILE] [--no-open] [--open-url] [--chromium PATH]%s%s\n",
               msg, kDebugBuild ? " [--dev-origin ORIGIN]" : "", kTestHooks ? " [--dialog-script FILE] [--update-feed URL] [--update-pubkey FILE] [--service-url URL] [--service-host NAME] [--service-rate PER_SEC] [--service-timeout-ms MS] [--automation]" : "");
  std::exit(2);
}

Options parse_options(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage(("missing value for " + a).c_str());
      return argv[++i];
    };
    if (a == "--serve") {
      o.serve = true;
    } else if (a == "--browser") {
      o.browser = true;
    } else if (a == "--automation" && kTestHooks) {
      o.automation = true;
    } else if (a == "--no-open") {
      o.no_open = true;
    } else if (a == "--open-url") {
      o.open_url = true;
    } else if (a == "--port") {
      std::string v = value();
      unsigned p = 0;
      auto [ptr, ec] = std::from_chars(v.data(), v.data() + v.size(), p);
      if (ec != std::errc() || ptr != v.data() + v.size() || p > 65535) usage("bad --port");
      o.port = static_cast<std::uint16_t>(p);
    } else if (a == "--url-file") {
      o.url_file = value();
    } else if (a == "--dev-origin" && kDebugBuild) {
      o.dev_origin = value();
    } else if (a == "--dialog-script" && kTestHooks) {
      o.dialog_script = fs::absolute(value());
    } else if (a == "--update-feed" && kTestHooks) {
      o.update_feed = value();
      if (!o.update_feed->starts_with("http://127.0.0.1:") && !o.update_feed->starts_with("http://localhost:")) {
        usage("--update-feed takes a loopback http address");
      }
    } else if (a == "--service-url" && kTestHooks) {
      o.service_url = value();
      if (!o.service_url->starts_with("http://127.0.0.1:") && !o.service_url->starts_with("http://localhost:")) {
        usage("--service-url takes a loopback http address");
      }
    } else if (a == "--service-host" && kTestHooks) {
      o.service_host = value();
    } else if (a == "--service-rate" && kTestHooks) {
      std::string v = value();
      unsigned long long rate = 0;
      auto [ptr, ec] = std::from_chars(v.data(), v.data() + v.size(), rate);
      if (ec != std::errc() || ptr != v.data() + v.size() || rate == 0 || rate > 10'000) usage("bad --service-rate");
      o.service_rate = static_cast<double>(rate);
    } else if (a == "--service-timeout-ms" && kTestHooks) {
      std::string v = value();
      unsigned long long ms = 0;
      auto [ptr, ec] = std::from_chars(v.data(), v.data() + v.size(), ms);
      if (ec != std::errc() || ptr != v.data() + v.size() || ms == 0 || ms > 600'000) usage("bad --service-timeout-ms");
      o.service_timeout = std::chrono::milliseconds(static_cast<std::int64_t>(ms));
    } else if (a == "--chromium") {
      print_config().chromium = value();
    } else if ((a == "--print-render-limit-ms" || a == "--print-limit-ms") && kTestHooks) {
      std::string v = value();
      unsigned long long ms = 0;
      auto [ptr, ec] = std::from_chars(v.data(), v.data() + v.size(), ms);
      if (ec != std::errc() || ptr != v.data() + v.size() || ms == 0) usage(("bad " + a).c_str());
      (a == "--print-limit-ms" ? print_config().print_limit : print_config().render_limit) =
          std::chrono::milliseconds(static_cast<std::int64_t>(ms));
    } else if ((a == "--now" || a == "--llm-limit-ms") && kTestHooks) {
      std::string v = value();
      long long n = 0;
      auto [ptr, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
      if (ec != std::errc() || ptr != v.data() + v.size() || (a == "--llm-limit-ms" && n <= 0)) {
        usage(("bad " + a).c_str());
      }
      if (a == "--now") {
        kavro::shell::question_hooks().now = static_cast<std::int64_t>(n);
      } else {
        kavro::shell::question_hooks().limit = std::chrono::milliseconds(n);
      }
    } else if (a == "--llm-ca" && kTestHooks) {
      kavro::shell::question_hooks().ca_file = fs::absolute(value()).string();
    } else if (a == "--update-pubkey" && kTestHooks) {
      o.update_pubkey = fs::absolute(value());
    } else {
      usage(("unknown option " + a).c_str());
    }
  }
  return o;
}

// The address carries a one-time code that opens a full session: it goes
// through a fresh private name beside the file (never an existing file, never
// through a link), then a rename, as the exports are written.
void write_url_file(const fs::path& path, const std::string& url) {
  auto saved = kavro::app::save_export_bytes(path, url + "\n");
  if (saved) return;
  std::fprintf(stderr, "kavro: cannot write the address to %s: %s\n", path.c_str(), saved.error().message().c_str());
  logger("kavro::shell")->error("address file not written: {}: {}", path.string(), saved.error().message());
}

// The exit code after handing over; none when the running copy did not
// answer (it is stopping: this start then waits to take its place).
std::optional<int> second_copy(const fs::path& data_dir, bool open_url) {
  auto answer = send_instance_op(data_dir, open_url ? "url" : "activate");
  if (!answer) {
    logger("kavro")->info("the running copy did not answer: {}", answer.error());
    return std::nullopt;
  }
  if (open_url) {
    auto v = kavro::core::json::parse(*answer);
    const auto* u = v ? v->find("url") : nullptr;
    if (u == nullptr || u->as_string() == nullptr) {
      std::fprintf(stderr, "kavro: the running copy gave no address\n");
      return 1;
    }
    std::printf("%s\n", u->as_string()->c_str());
  }
  return 0;
}

// Where the interface is, on standard output, as local web programs say it.
// A terminal gets a login link of its own (one use, short-lived, as
// `kavro --open-url` prints); anything else, where the text may be kept in a
// log, gets the address alone.
void print_address(BrowserHost& host, std::uint16_t port) {
  if (::isatty(STDOUT_FILENO) == 1) {
    if (auto url = host.mint_url(kMainLabel)) {
      std::printf("Kavro: %s\n", url->c_str());
      std::fflush(stdout);
      return;
    }
  }
  std::printf("Kavro: http://127.0.0.1:%u/ (run `kavro --open-url` for a login link)\n", static_cast<unsigned>(port));
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything secret is in memory.
  const std::string core_dumps = forbid_core_dumps();
  // A child gone before we write to its pipe (the print browser) must fail
  // that write, not end the program: every write here checks its result.
  std::signal(SIGPIPE, SIG_IGN);
  kavro::core::keep_freed_heap();
  set_thread_name("main");
  Options opts = parse_options(argc, argv);
  if (opts.update_feed || opts.update_pubkey) {
    std::optional<std::string> key_file;
    if (opts.update_pubkey) {
      std::ifstream in(*opts.update_pubkey, std::ios::binary);
      if (!in) usage("cannot read --update-pubkey");
      key_file = std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    kavro::shell::update::set_update_test_overrides(opts.update_feed, key_file);
  }

  {
    // The maker's service of this build; test builds may point it at a
    // loopback stand-in or name another host ("" for none).
    kavro::app::ServiceConfig service;
    service.host = opts.service_host ? *opts.service_host : kavro::shell::service::kServiceHost;
    service.support_email = kavro::shell::service::kSupportEmail;
    service.base_url = opts.service_url;
    service.rate_per_sec = opts.service_rate;
    service.attempt_timeout = opts.service_timeout;
    kavro::app::set_service_config(std::move(service));
  }

  fs::path data_dir = kavro::app::resolve_data_dir();
  auto log_guard = init_logging(kavro::app::logs_dir(data_dir));
  logger("kavro")->info("Kavro starting version={}", log_quote(kVersion));
  if (!core_dumps.empty()) logger("kavro")->warn("core files still possible: {}", core_dumps);

  auto instance = acquire_instance(data_dir);
  if (!instance) {
    logger("kavro")->error("single instance: {}", instance.error());
  } else if (!*instance) {
    logger("kavro")->info("another copy is running: handing over");
    if (auto code = second_copy(data_dir, opts.open_url)) return *code;
    instance = wait_for_instance(data_dir, 2 * kStopLimit + std::chrono::seconds(2));
    if (instance && !*instance) {
      std::fprintf(stderr, "kavro: the running copy neither answers nor stops\n");
      return opts.open_url ? 1 : 0;
    }
    if (instance) logger("kavro")->info("the running copy has stopped: starting");
  }
  if (opts.open_url) {
    std::fprintf(stderr, "kavro: no running copy for this data folder\n");
    return 1;
  }

  // This copy owns the data folder now: what prints and workbooks of an
  // earlier run killed with the program left is removed before any job.
  if (instance && *instance) remove_print_leftovers(kavro::app::export_tmp_dir(data_dir));
  ExportLog export_log;
  PrintJobs print_jobs;
  AppState state;
  Executors executors;
  SecretStore secrets;
  BrowserHost host(executors, secrets, data_dir, !opts.no_open);
  if (opts.dialog_script) host.use_dialog_script(*opts.dialog_script);
  std::unique_ptr<GtkHost> window;
  if (!opts.serve && !opts.no_open && !opts.browser) {
    auto opened = GtkHost::open(host, print_jobs, WindowOptions{data_dir, opts.automation});
    if (opened) {
      window = std::move(*opened);
      if (opts.dialog_script) window->use_dialog_script(*opts.dialog_script);
      window->show_window();
    } else {
      logger("kavro::shell")->warn("no window ({}): the interface opens in the browser", opened.error());
    }
  }
  ShellHost& shell = window ? static_cast<ShellHost&>(*window) : host;
  Dispatcher dispatcher(Services{&state, &export_log, &print_jobs, &shell, &executors});

  ServerConfig config;
  config.dev_origin = opts.dev_origin;
  // The window's life is its own: a reconnecting page never ends it.
  config.serve = opts.serve || window != nullptr;
  config.on_idle = [&host] { host.exit(0); };
  config.on_redeemed = [&host] { host.code_redeemed(); };

  std::unique_ptr<Server> server;
  std::string bind_error = "no port to try";
  bool ephemeral = opts.port && *opts.port == 0;
  std::vector<std::uint16_t> ports;
  if (opts.port) {
    ports.push_back(*opts.port);
  } else {
    ports = port_candidates(data_dir, ::getuid(), read_saved_port(data_dir));
  }
  for (auto p : ports) {
    auto bound = Server::bind(executors, dispatcher, secrets, packed_assets(), p, config);
    if (bound) {
      server = std::move(*bound);
      break;
    }
    bind_error = bound.error();
  }
  if (!server) panic("error while running Kavro: cannot listen on 127.0.0.1: " + bind_error);
  if (!ephemeral && !opts.port && read_saved_port(data_dir) != server->port()) save_port(data_dir, server->port());
  host.attach(server.get());

  if (*instance) {
    (*instance)->serve([&host] { return host.mint_url(kMainLabel).value_or(""); }, [&executors, &shell] {
      executors.post_main([&shell] { shell.activate_main(); });
    });
  }

  executors.on_stop_signals([&shell](int sig) {
    logger("kavro")->info("signal {}: stopping", sig);
    shell.exit(0);
  });

  executors.post_main([&] {
    SetupOptions setup;
    setup.data_dir = data_dir;
    setup.host = &shell;
    setup.runtime = executors.runtime();
    setup.starters = background_starters();
    setup.version = kVersion;
    state = setup_app(std::move(setup));
    server->start_accepting();
    logger("kavro::shell")->info("interface served port={}", server->port());
    if (opts.url_file) {
      if (auto url = host.mint_url(kMainLabel)) write_url_file(*opts.url_file, *url);
    }
    if (window) {
      window->load_page();
    } else {
      print_address(host, server->port());
      if (!opts.no_open) host.open_interface();
    }
  });

  if (window) {
    set_thread_name("gtk");
    std::thread loop([&] {
      set_thread_name("main");
      executors.run_main();
      window->quit();
    });
    window->run();
    executors.stop();
    loop.join();
  } else {
    executors.run_main();
  }
  const auto stop_deadline = std::chrono::steady_clock::now() + kStopLimit;
  if (instance && *instance) (*instance)->stop_answering();
  begin_shutdown(state);
  server->stop();
  // Tasks still queued refer to the host and the dispatcher: end them first.
  // Work that ignores its token is left behind at the deadline.
  const bool joined = run_until(stop_deadline, [&executors] { executors.join(); });
  if (joined) host.attach(nullptr);
  // A background update or rebuild still running would outlive the
  // program's static state: after a short grace the process ends without it.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(stop_deadline - std::chrono::steady_clock::now());
  const bool background_done =
      kavro::shell::background::stop_background_work(std::max(left, std::chrono::milliseconds(0))) && joined;
  int code = host.exit_code();
  bool restart = host.restart_requested();
  logger("kavro")->info("Kavro stopped code={}", code);
  if (instance) instance->reset();
  log_guard.reset();
  if (restart) {
    ::execv("/proc/self/exe", argv);
    std::fprintf(stderr, "kavro: restart failed: %s\n", std::strerror(errno));
    return 101;
  }
  // GTK and WebKit keep process-wide state that is not torn down: a window
  // run ends here, as a run whose background work is still going does.
  if (!background_done || window) {
    std::fflush(nullptr);
    std::_Exit(code);
  }
  return code;
}

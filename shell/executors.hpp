// The program's executors:
//   main      one thread (the process's main thread, in run_main): dispatch,
//             sync commands, the single-instance callback, setup
//   net       one thread: the loopback server's sessions and the instance socket
//   workers   a pool of about nproc threads: async command tasks, background jobs
//   blocking  a pool of 12 threads: database work, dialogs, waiting on children
// Every posted job runs inside a catch-all: an exception escaping a job is
// recorded like a panic (log event and panic.log line) and the job ends.
#pragma once

#include <functional>
#include <memory>

namespace kavro::app {
class Runtime;
}

namespace kavro::shell {

class Executors {
 public:
  explicit Executors(unsigned workers = 0, unsigned blocking = 12);
  Executors(const Executors&) = delete;
  Executors& operator=(const Executors&) = delete;
  ~Executors();

  void post_main(std::function<void()> job);
  void post_net(std::function<void()> job);
  void post_workers(std::function<void()> job);
  void post_blocking(std::function<void()> job);

  // Starts the net thread and the pools (idempotent).
  void start();
  // Runs `main` on the calling thread until stop().
  void run_main();
  // SIGTERM and SIGINT call handler on main.
  void on_stop_signals(std::function<void(int)> handler);
  // Ends run_main; the pools drain and join in the destructor.
  void stop();
  [[nodiscard]] bool stopped() const;
  // Stops everything and waits for the threads (idempotent).
  void join();

  // The run time handed to the application context (Sync = workers).
  [[nodiscard]] std::shared_ptr<app::Runtime> runtime();

  struct Impl;
  [[nodiscard]] Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace kavro::shell

/*
 * Jobs run on four queues with their own threads: two single-threaded io_contexts, main and net,
 * and two thread pools. The post methods wrap a job in guarded and queue it; run_main serves main
 * on the calling thread, while start gives net a thread. stop ends main alone, and join then ends
 * net and the pools, so the destructor can let Impl go. ShellRuntime offers the two pools to the
 * application until stop.
 */
#include "shell/executors.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <optional>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>

#include "kavro/app/context.hpp"
#include "shell/asio_executors.hpp"
#include "shell/logging.hpp"

namespace kavro::shell {
namespace asio = boost::asio;

namespace {
// An exception that got out of a job would leave io_context::run and, on the net thread, end the
// process through std::terminate.
void guarded(const std::function<void()>& job) {
  try {
    job();
  } catch (const std::exception& e) {
    report_panic(e.what());
  } catch (...) {
    report_panic("panic senza messaggio");
  }
}

// How long main stays awake after a job (see run_main).
constexpr std::chrono::microseconds kMainStayAwake{200};

void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

unsigned worker_count(unsigned asked) {
  if (asked != 0) return asked;
  // hardware_concurrency may return 0 when the number is unknown; 4 threads are used then.
  unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 4 : n;
}
}  // namespace

// Members are destroyed in reverse order, so signals and the guards go before the io_contexts they
// refer to.
struct Executors::Impl {
  Impl(unsigned workers, unsigned blocking)
      : workers_pool(worker_count(workers)), blocking_pool(blocking) {}
  asio::io_context main{1};
  asio::io_context net{1};
  asio::thread_pool workers_pool;
  asio::thread_pool blocking_pool;
  // The guard keeps run_one waiting on an empty queue; without it main would run out of work and
  // run_main would return.
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> main_guard{main.get_executor()};
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> net_guard{net.get_executor()};
  std::thread net_thread;
  // Jobs posted to main so far (run_main watches it while awake).
  std::atomic<std::uint64_t> main_posted{0};
  std::atomic<bool> started{false};
  std::atomic<bool> stopped{false};
  std::optional<asio::signal_set> signals;
};

Executors::Executors(unsigned workers, unsigned blocking) : impl_(std::make_unique<Impl>(workers, blocking)) {}

Executors::~Executors() { join(); }

void Executors::join() {
  stop();
  impl_->net_guard.reset();
  impl_->net.stop();
  if (impl_->net_thread.joinable()) impl_->net_thread.join();
  // A stopped pool leaves queued jobs that have not begun; the joins wait for the running ones, so
  // join must not be called from a pool or net job.
  impl_->workers_pool.stop();
  impl_->blocking_pool.stop();
  impl_->workers_pool.join();
  impl_->blocking_pool.join();
}

void Executors::post_main(std::function<void()> job) {
  asio::post(impl_->main, [job = std::move(job)] { guarded(job); });
  // Counted after the post, so that when run_main sees the new number the job is already in the
  // queue for poll.
  impl_->main_posted.fetch_add(1, std::memory_order_release);
}
void Executors::post_net(std::function<void()> job) {
  asio::post(impl_->net, [job = std::move(job)] { guarded(job); });
}
void Executors::post_workers(std::function<void()> job) {
  asio::post(impl_->workers_pool, [job = std::move(job)] {
    set_thread_name("worker");
    guarded(job);
  });
}
void Executors::post_blocking(std::function<void()> job) {
  asio::post(impl_->blocking_pool, [job = std::move(job)] {
    set_thread_name("blocking");
    guarded(job);
  });
}

void Executors::start() {
  if (impl_->started.exchange(true)) return;
  // The pools have had their threads since construction; jobs posted to net before this point wait
  // in its queue.
  impl_->net_thread = std::thread([this] {
    set_thread_name("net");
    impl_->net.run();
  });
}

void Executors::run_main() {
  start();
  auto& io = impl_->main;
  using Clock = std::chrono::steady_clock;
  // A page's commands come in bursts, and putting main to sleep and waking
  // it again costs more than most commands: after a job, main keeps looking
  // for the next one for a short while before it sleeps.
  // It watches a counter rather than the queue: polling the queue takes
  // the lock every poster needs.
  while (!io.stopped()) {
    // Read before run_one: a job posted while run_one works then shows as a change, at worst
    // costing one poll that finds nothing.
    std::uint64_t seen = impl_->main_posted.load(std::memory_order_acquire);
    if (io.run_one() == 0) break;
    auto until = Clock::now() + kMainStayAwake;
    while (!io.stopped() && Clock::now() < until) {
      std::uint64_t posted = impl_->main_posted.load(std::memory_order_acquire);
      if (posted == seen) {
        cpu_relax();
        continue;
      }
      seen = posted;
      io.poll();
      until = Clock::now() + kMainStayAwake;
    }
  }
}

void Executors::stop() {
  if (impl_->stopped.exchange(true)) return;
  impl_->main_guard.reset();
  impl_->main.stop();
}

void Executors::on_stop_signals(std::function<void(int)> handler) {
  impl_->signals.emplace(impl_->main, SIGTERM, SIGINT);
  impl_->signals->async_wait([handler = std::move(handler)](const boost::system::error_code& ec, int sig) {
    if (!ec) handler(sig);
  });
}

bool Executors::stopped() const { return impl_->stopped.load(); }

namespace {
class ShellRuntime final : public app::Runtime {
 public:
  explicit ShellRuntime(Executors& ex) : ex_(ex) {}
  bool spawn(Executor executor, std::function<void()> task) override {
    // A true result means queued, not done: join can still drop the task.
    if (ex_.stopped()) return false;
    if (executor == Executor::Blocking) {
      ex_.post_blocking(std::move(task));
    } else {
      ex_.post_workers(std::move(task));
    }
    return true;
  }

 private:
  Executors& ex_;
};
}  // namespace

std::shared_ptr<app::Runtime> Executors::runtime() { return std::make_shared<ShellRuntime>(*this); }

asio::io_context& main_io(Executors& ex) { return ex.impl().main; }
asio::io_context& net_io(Executors& ex) { return ex.impl().net; }
asio::thread_pool& workers_pool(Executors& ex) { return ex.impl().workers_pool; }
asio::thread_pool& blocking_pool(Executors& ex) { return ex.impl().blocking_pool; }

}  // namespace kavro::shell

/*
 * Turns a command name into a run of its body. Static registrations collect bodies in a list, and
 * the Dispatcher's constructor joins them with the command rows in one sorted vector. Each call is
 * then found by binary search, checked against the print page's limits, and run at once or posted
 * to the workers. The list is read only in the constructor, so a body registered later has no
 * effect. Entries point at rows, so the tables and any extra commands must outlive the dispatcher.
 */
#include "shell/dispatcher.hpp"

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kavro/args/values.hpp"
#include "shell/executors.hpp"
#include "shell/generated/version.hpp"
#include "shell/logging.hpp"
#include "shell/transport/security.hpp"

namespace kavro::shell {
namespace {

struct Pending {
  std::string_view name;
  SyncBody sync = nullptr;
  AsyncBody async = nullptr;
};

// Built on first use, so registrations in other source files work in whatever order their static
// objects are initialised.
std::vector<Pending>& pending_bodies() {
  static std::vector<Pending> bodies;
  return bodies;
}

// Length decides first: "sync_account" (12) sorts before "report_job_data" (15) although "r"
// precedes "s". Sorting and every lookup must share this order, or the binary search misses names.
bool shorter(std::string_view a, std::string_view b) {
  return a.size() != b.size() ? a.size() < b.size() : a < b;
}

void run_sync(Call& call, SyncBody body) {
  refuse_on_throw(call, [&] { call.finish(body(call)); });
}

// The print page's window runs a page with the whole interface in it, so
// its session is held to what printing needs: the data of its own job and
// the signal that the job's layout is done. No other page signals a job.
std::optional<std::string> print_refusal(const Call& call) {
  const std::string_view name = call.name();
  const bool print_command = name == "report_job_data" || name == "report_render_done";
  if (call.label() != kPrintLabel) {
    if (name != "report_render_done") return std::nullopt;
  } else if (print_command) {
    // An unreadable job is the body's own argument error.
    auto job = call.arg(0, args::read_u64);
    // For a session of job 7, argument 7 passes and 8 is refused as not found.
    if (!job || call.print_job() == *job) return std::nullopt;
    logger("kavro::shell")->warn("print page asked for another job: {}", name);
    return app::AppError::from_coded(app::code::kNotFound, "lavoro di stampa non trovato").to_json();
  }
  logger("kavro::shell")->warn("command refused for the {} page: {}", call.label(), name);
  return Outcome::text("Command " + std::string(name) + " not allowed by ACL").json;
}

}  // namespace

std::string not_found_text(std::string_view name) { return Outcome::text("Command " + std::string(name) + " not found").json; }

BodyRegistration::BodyRegistration(std::string_view name, SyncBody body) noexcept {
  pending_bodies().push_back({name, body, nullptr});
}
BodyRegistration::BodyRegistration(std::string_view name, AsyncBody body) noexcept {
  pending_bodies().push_back({name, nullptr, body});
}

Dispatcher::Dispatcher(Services services, std::span<const ExtraCommand> extra) : services_(services) {
  for (const auto& row : command_table()) entries_.push_back({&row, nullptr, nullptr});
  if constexpr (kTestHooks) {
    for (const auto& row : test_hook_table()) entries_.push_back({&row, nullptr, nullptr});
  }
  for (const auto& x : extra) entries_.push_back({&x.row, x.sync, x.async});
  std::sort(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) { return shorter(a.row->name, b.row->name); });
  for (const auto& p : pending_bodies()) {
    auto it = std::lower_bound(entries_.begin(), entries_.end(), p.name,
                               [](const Entry& e, std::string_view n) { return shorter(e.row->name, n); });
    if (it == entries_.end() || it->row->name != p.name) panic("command body for an unknown command: " + std::string(p.name));
    if ((p.sync != nullptr) != (it->row->mode == Mode::Sync)) panic("command body of the wrong mode: " + std::string(p.name));
    // Also catches a registered body for an extra command that already brought its own.
    if (it->sync != nullptr || it->async != nullptr) panic("two bodies for one command: " + std::string(p.name));
    it->sync = p.sync;
    it->async = p.async;
  }
}

// Finds rows that have no body too, for which dispatch() returns false.
const CommandRow* Dispatcher::find(std::string_view name) const {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), name,
                             [](const Entry& e, std::string_view n) { return shorter(e.row->name, n); });
  if (it == entries_.end() || it->row->name != name) return nullptr;
  return it->row;
}

bool Dispatcher::dispatch(Call& call) {
  std::string_view name = call.name();
  auto it = std::lower_bound(entries_.begin(), entries_.end(), name,
                             [](const Entry& e, std::string_view n) { return shorter(e.row->name, n); });
  if (it == entries_.end() || it->row->name != name) return false;
  // Leaves before the call is changed, so the caller can still refuse it.
  if (it->sync == nullptr && it->async == nullptr) return false;
  call.set_row(it->row);
  if (auto refusal = print_refusal(call)) {
    // A refusal is an answer, so dispatch() reports the call as taken.
    call.refuse(std::move(*refusal));
    return true;
  }
  if (it->sync != nullptr) {
    Call taken = std::move(call);
    run_sync(taken, it->sync);
    return true;
  }
  // Detached: nothing waits for the task or cancels it.
  AsyncBody body = it->async;
  // The task must own the call, because dispatch() returns before the body runs. The body pointer
  // is copied, so the task does not refer to the entry.
  auto owned = std::make_shared<Call>(std::move(call));
  services_.executors->post_workers([owned, body] { refuse_on_throw(*owned, [&] { body(*owned); }); });
  return true;
}

}  // namespace kavro::shell

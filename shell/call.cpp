/*
 * Carries one command from the transport to its answer. A body reads arguments through key(),
 * which checks each read against the command's row, and ends in answer(), refuse() or finish();
 * all three go through reply(), which gives up the sink, so a second answer does nothing.
 * blocking(), blocking_with() and workers_with() move the call into a pool job, where run_owning()
 * turns an escaping exception into a refusal.
 */
#include "shell/call.hpp"

#include <chrono>
#include <exception>

#include <spdlog/spdlog.h>

#include "kavro/app/cancel.hpp"
#include "kavro/core/heap.hpp"
#include "kavro/core/json/print.hpp"
#include "shell/dispatcher.hpp"
#include "shell/executors.hpp"
#include "shell/logging.hpp"
#include "shell/shared_state.hpp"

namespace kavro::shell {

// The message goes through write_string, so quotes and control characters in it still give a valid
// JSON string.
Outcome Outcome::text(std::string_view message) {
  std::string json;
  core::json::write_string(json, message);
  return {false, std::move(json)};
}

app::AppError task_failed_error(std::string_view what) { return app::AppError::task_failed(what); }

void refuse_on_throw(Call& call, const std::function<void()>& body) {
  try {
    body();
  } catch (const std::exception& e) {
    report_panic(e.what());
    // If body had already answered before it threw, the sink is gone and this refusal does
    // nothing; the panic is still recorded.
    call.refuse(task_failed_error(e.what()));
  } catch (...) {
    report_panic("panic senza messaggio");
    call.refuse(task_failed_error("panic senza messaggio"));
  }
}

Call::Call(std::string name, args::Payload payload, std::string label, std::shared_ptr<ReplySink> sink,
           Services* services)
    : name_(std::move(name)),
      payload_(std::move(payload)),
      label_(std::move(label)),
      sink_(std::move(sink)),
      services_(services) {}

// The source must end without a sink, or its destructor would send a second reply to the same
// caller.
Call::Call(Call&& other) noexcept
    : name_(std::move(other.name_)),
      payload_(std::move(other.payload_)),
      label_(std::move(other.label_)),
      sink_(std::move(other.sink_)),
      services_(other.services_),
      row_(other.row_),
      print_job_(other.print_job_) {
  other.sink_.reset();
}


Call& Call::operator=(Call&& other) noexcept {
  if (this != &other) {
    // The call being overwritten may still owe an answer; it gets one before its sink is replaced,
    // though without the destructor's log line.
    if (sink_) reply(false, Outcome::text(kNoAnswer).json);
    name_ = std::move(other.name_);
    payload_ = std::move(other.payload_);
    label_ = std::move(other.label_);
    sink_ = std::move(other.sink_);
    other.sink_.reset();
    services_ = other.services_;
    row_ = other.row_;
    print_job_ = other.print_job_;
  }
  return *this;
}

Call::~Call() {
  if (sink_) {
    logger("kavro::shell")->error("command {} ended without an answer", name_);
    reply(false, Outcome::text(kNoAnswer).json);
  }
}

// These accessors dereference services_ unchecked, so they need a call built with a filled
// Services; only context() tests for null first.
const AppState& Call::state() const { return *services_->state; }
ExportLog& Call::export_log() const { return *services_->export_log; }
PrintJobs& Call::print_jobs() const { return *services_->print_jobs; }
ShellHost& Call::host() const { return *services_->host; }
Executors& Call::executors() const { return *services_->executors; }

std::expected<std::shared_ptr<app::AppContext>, app::AppError> Call::context() const {
  if (services_ == nullptr || services_->state == nullptr) {
    return std::unexpected(app::AppError::internal("applicazione non inizializzata"));
  }
  return require_app_context(*services_->state);
}

// A null row, an index past the end, or arg() used on an optional key and opt() on a required one
// all panic: a mismatch between body and table is a programming error.
std::string_view Call::key(std::size_t i, bool optional) const {
  if (row_ == nullptr || i >= row_->keys.size() || row_->keys[i].optional != optional) {
    panic("command " + name_ + ": argument " + std::to_string(i) + " read against the table");
  }
  return row_->keys[i].key;
}

void Call::reply(bool ok, std::string json) {
  // The sink leaves the member before it is used, so the call already counts as answered while the
  // sink runs. Callers check sink_ first; reply() does not.
  auto sink = std::move(sink_);
  sink_.reset();
  sink->reply(ok, std::move(json));
  // Answered: the body has read its arguments, and any secret among them
  // (a passphrase, a key) must not outlive the call in this tree.
  args::wipe_payload(payload_);
}

void Call::answer(std::string json_text) {
  if (sink_) reply(true, std::move(json_text));
}
void Call::refuse(std::string json_text) {
  if (sink_) reply(false, std::move(json_text));
}
void Call::finish(Outcome outcome) {
  if (sink_) reply(outcome.ok, std::move(outcome.json));
}

void Call::drop_connection() const {
  if (sink_) sink_->drop_connection();
}

namespace {
// A job that ran this long has most likely built and freed large working
// copies (an analysis of a long history); the heap hands them back after it.
constexpr auto kReleaseAfterJob = std::chrono::milliseconds(200);

// Runs a job that owns the call; an escaping exception is a recorded panic
// and the task-failed answer.
void run_owning(Call& call, const std::function<void(Call&)>& job) {
  const auto started = std::chrono::steady_clock::now();
  {
    // The job's reads stop at their cancellation points once the caller has gone.
    const app::CancelScope scope([&call] { return call.caller_gone(); });
    refuse_on_throw(call, [&] { job(call); });
  }
  // Measured over the whole job: 250 ms releases the heap, 150 ms does not.
  if (std::chrono::steady_clock::now() - started >= kReleaseAfterJob) core::release_free_heap();
}
}  // namespace

void Call::blocking(std::function<Outcome()> job) && {
  std::move(*this).blocking_with([job = std::move(job)](Call& c) { c.finish(job()); });
}

void Call::blocking_with(std::function<void(Call&)> job) && {
  Executors& ex = executors();
  // A Call cannot be copied, so the posted lambda shares it. When the last copy of the lambda
  // goes, an unanswered call still replies from its destructor.
  auto owned = std::make_shared<Call>(std::move(*this));
  ex.post_blocking([owned, job = std::move(job)] { run_owning(*owned, job); });
}

void Call::workers_with(std::function<void(Call&)> job) && {
  Executors& ex = executors();
  auto owned = std::make_shared<Call>(std::move(*this));
  ex.post_workers([owned, job = std::move(job)] { run_owning(*owned, job); });
}

}  // namespace kavro::shell

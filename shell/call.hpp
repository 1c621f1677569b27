// One command invocation as a command body sees it.
//
// A Call carries the name, the payload, the calling page's label and the
// reply, which is used exactly once: answer() with the result's JSON text,
// refuse() with a JSON text (an AppError object or a string). Answering
// wipes the payload's texts, so arguments are read before the answer. A Call that is
// destroyed unanswered answers "comando terminato senza risposta" and logs
// it, so no page ever waits forever. Results travel as text and are spliced
// into the answer as they are; they are never parsed again.
//
// Arguments are read in table order with the readers of kavro/args:
//   KAVRO_TRY_ARG(auto id, call.arg(0, args::read_i64));
//   KAVRO_TRY_ARG(auto tf, call.opt(1, args::read_string));
// The first failure refuses the call with the argument-error string.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "kavro/app/error.hpp"
#include "kavro/args/args.hpp"

namespace kavro::app {
class AppContext;
}

namespace kavro::shell {

class Executors;
class ShellHost;
struct AppState;
struct ExportLog;
struct PrintJobs;
struct CommandRow;

// What a body produces: the result's JSON text, or a refusal's JSON text.
struct Outcome {
  bool ok = true;
  std::string json = "null";

  [[nodiscard]] static Outcome value(std::string json_text) { return {true, std::move(json_text)}; }
  [[nodiscard]] static Outcome null() { return {true, "null"}; }
  [[nodiscard]] static Outcome error(const app::AppError& e) { return {false, e.to_json()}; }
  [[nodiscard]] static Outcome refusal(std::string json_text) { return {false, std::move(json_text)}; }
  // A plain-text refusal, sent as a JSON string.
  [[nodiscard]] static Outcome text(std::string_view message);
};

// The transport's end of a call: receives the one answer.
class ReplySink {
 public:
  virtual ~ReplySink() = default;
  virtual void reply(bool ok, std::string json) = 0;
  // Closes the connection the call came on (test hook); default: nothing.
  virtual void drop_connection() {}
  // True once nobody can receive the answer (its connection has gone);
  // default: never.
  [[nodiscard]] virtual bool caller_gone() const { return false; }
};

// The managed values and services every call may reach.
struct Services {
  AppState* state = nullptr;
  ExportLog* export_log = nullptr;
  PrintJobs* print_jobs = nullptr;
  ShellHost* host = nullptr;
  Executors* executors = nullptr;
};

inline constexpr std::string_view kNoAnswer = "comando terminato senza risposta";

class Call {
 public:
  Call() = default;
  Call(std::string name, args::Payload payload, std::string label, std::shared_ptr<ReplySink> sink,
       Services* services);
  Call(Call&& other) noexcept;
  Call& operator=(Call&& other) noexcept;
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;
  ~Call();

  [[nodiscard]] const std::string& name() const { return name_; }
  [[nodiscard]] const args::Payload& payload() const { return payload_; }
  [[nodiscard]] const std::string& label() const { return label_; }
  [[nodiscard]] bool valid() const { return sink_ != nullptr; }

  // Managed values.
  [[nodiscard]] const AppState& state() const;
  [[nodiscard]] ExportLog& export_log() const;
  [[nodiscard]] PrintJobs& print_jobs() const;
  [[nodiscard]] ShellHost& host() const;
  [[nodiscard]] Executors& executors() const;
  [[nodiscard]] Services& services() const { return *services_; }
  // require_app_context over the call's AppState.
  [[nodiscard]] std::expected<std::shared_ptr<app::AppContext>, app::AppError> context() const;

  // The i-th JSON argument of the command's row: required, or optional.
  template <class F>
  [[nodiscard]] auto arg(std::size_t i, F&& reader) const {
    return args::read_command_arg(name_, key(i, false), payload_, std::forward<F>(reader));
  }
  template <class F>
  [[nodiscard]] auto opt(std::size_t i, F&& reader) const {
    return args::read_optional_command_arg(name_, key(i, true), payload_, std::forward<F>(reader));
  }

  void answer(std::string json_text);
  void refuse(std::string json_text);
  void refuse(const app::AppError& e) { refuse(e.to_json()); }
  void finish(Outcome outcome);

  // Moves the call onto the blocking pool: runs job there and answers with
  // its outcome. An exception escaping job is recorded as a panic and
  // answers internal "attività interrotta: <what>".
  void blocking(std::function<Outcome()> job) &&;
  // Moves the call onto the blocking pool with the call handed to job,
  // which answers it (or hands it on).
  void blocking_with(std::function<void(Call&)> job) &&;
  // The same on the workers pool.
  void workers_with(std::function<void(Call&)> job) &&;

  // Closes the calling connection (test hooks).
  void drop_connection() const;
  // The caller's connection has gone: the answer would reach nobody.
  [[nodiscard]] bool caller_gone() const { return sink_ != nullptr && sink_->caller_gone(); }

  // Set by the dispatcher: the command's row (keys, optional flags).
  void set_row(const CommandRow* row) { row_ = row; }

  // The print job a report-print session was opened for; none for other pages.
  [[nodiscard]] std::optional<std::uint64_t> print_job() const { return print_job_; }
  void set_print_job(std::optional<std::uint64_t> job) { print_job_ = job; }

 private:
  [[nodiscard]] std::string_view key(std::size_t i, bool optional) const;
  void reply(bool ok, std::string json);

  std::string name_;
  args::Payload payload_;
  std::string label_;
  std::shared_ptr<ReplySink> sink_;
  Services* services_ = nullptr;
  const CommandRow* row_ = nullptr;
  std::optional<std::uint64_t> print_job_;
};

// Refuses with an exception's text as the task-failed AppError.
[[nodiscard]] app::AppError task_failed_error(std::string_view what);

// Runs body; an exception it lets out is recorded as a panic and refuses the
// call with its text, so a fault in one command never takes the program down.
void refuse_on_throw(Call& call, const std::function<void()>& body);

}  // namespace kavro::shell

// KAVRO_TRY_ARG(auto v, call.arg(0, reader)); inside a body returning Outcome.
#define KAVRO_TRY_ARG(decl, expr) KAVRO_TRY_ARG_IMPL(decl, expr, KAVRO_TRY_ARG_CAT(kavro_arg_, __LINE__))
#define KAVRO_TRY_ARG_CAT2(a, b) a##b
#define KAVRO_TRY_ARG_CAT(a, b) KAVRO_TRY_ARG_CAT2(a, b)
#define KAVRO_TRY_ARG_IMPL(decl, expr, tmp)                               \
  auto tmp = (expr);                                                      \
  if (!tmp.has_value()) {                                                 \
    return ::kavro::shell::Outcome::refusal(tmp.error().to_json());       \
  }                                                                       \
  decl = ::std::move(*tmp)
// KAVRO_TRY_CTX(auto ctx, call.context()); the AppError refuses the call.
#define KAVRO_TRY_CTX(decl, expr) KAVRO_TRY_CTX_IMPL(decl, expr, KAVRO_TRY_ARG_CAT(kavro_ctx_, __LINE__))
#define KAVRO_TRY_CTX_IMPL(decl, expr, tmp)                               \
  auto tmp = (expr);                                                      \
  if (!tmp.has_value()) {                                                 \
    return ::kavro::shell::Outcome::error(tmp.error());                   \
  }                                                                       \
  decl = ::std::move(*tmp)

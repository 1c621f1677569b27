// The frame every asynchronous analysis and data command runs in:
//
//   1. its JSON arguments, in the order of the command's row; the first that
//      cannot be read answers the argument error and nothing else happens
//      (no context lookup, no job);
//   2. the application context (require_app_context): its error answers;
//   3. the command's own checks that need no database (identifiers,
//      limits): a failed check answers its error and starts no job;
//   4. one job on the blocking pool, owning a context handle and the
//      arguments; it always runs to its end;
//   5. the answer: the writer's JSON of the body's result, the body's error
//      unchanged, or, for a job that throws, internal "attività interrotta: "
//      with the exception's text (recorded as a panic; the program serves on).
//
// The analyses that only read (abandonable_command) run their body as a
// computation that may stop part way once the caller has gone: their answer
// is then "cancelled", whatever the body made (nobody receives it).
//
// The frame takes no lock and emits nothing; the bodies send their own
// data-changed events before they return, so before the answer.
//
//   void dashboard(Call& call) {
//     run_async_command(call, std::tuple{arg(0, args::read_view_context)}, no_checks,
//                       [](app::AppContext& ctx, core::ViewContext view) { ... }, writer);
//   }
//
// run_stateless_command is the same without steps 2 and 3, for the commands
// that work while the context is closed (import_inspect,
// import_table_preview); a job of theirs that throws answers internal with
// the exception's text alone.
#pragma once

#include <cstddef>
#include <exception>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include <algorithm>
#include <array>

#include "kavro/app/cancel.hpp"
#include "kavro/app/error.hpp"
#include "kavro/args/args.hpp"
#include "kavro/core/uuid.hpp"
#include "shell/call.hpp"
#include "shell/logging.hpp"

namespace kavro::app {
class AppContext;
}

namespace kavro::shell::commands {

inline constexpr std::string_view kInvalidId = "identificativo non valido";

// An identifier argument as a UUID, else invalid_input "identificativo non
// valido" (a command check: after the context, before the job).
[[nodiscard]] inline std::expected<core::Uuid, app::AppError> parse_id_arg(std::string_view text) {
  auto id = core::Uuid::parse(text);
  if (!id) return std::unexpected(app::AppError::invalid_input(kInvalidId));
  return *id;
}

// ---- argument specs: (const Call&) -> std::expected<T, args::ArgError>

// The required i-th key of the command's row, read by `reader`.
template <class F>
[[nodiscard]] auto arg(std::size_t i, F reader) {
  return [i, reader](const Call& call) { return call.arg(i, reader); };
}
// The optional i-th key: absent or null gives std::nullopt.
template <class F>
[[nodiscard]] auto opt(std::size_t i, F reader) {
  return [i, reader](const Call& call) { return call.opt(i, reader); };
}

// The same by key, where a command reads a key otherwise than its row says.
template <class F>
[[nodiscard]] auto key_arg(std::string_view key, F reader) {
  return [key, reader](const Call& call) { return args::read_command_arg(call.name(), key, call.payload(), reader); };
}
template <class F>
[[nodiscard]] auto key_opt(std::string_view key, F reader) {
  return [key, reader](const Call& call) {
    return args::read_optional_command_arg(call.name(), key, call.payload(), reader);
  };
}

namespace detail {
template <class Spec>
using spec_value_t = typename std::invoke_result_t<const Spec&, const Call&>::value_type;

template <class... Specs, std::size_t... I>
auto read_specs([[maybe_unused]] const Call& call, [[maybe_unused]] const std::tuple<Specs...>& specs,
                std::index_sequence<I...>) -> std::expected<std::tuple<spec_value_t<Specs>...>, args::ArgError> {
  std::tuple<std::optional<spec_value_t<Specs>>...> slots;
  std::optional<args::ArgError> failed;
  auto step = [&]<std::size_t K>() {
    auto r = std::get<K>(specs)(call);
    if (!r) {
      failed = std::move(r.error());
      return false;
    }
    std::get<K>(slots).emplace(std::move(*r));
    return true;
  };
  // && stops at the first failure: later arguments are not read.
  (void)(step.template operator()<I>() && ...);
  (void)step;  // a command without arguments
  if (failed) return std::unexpected(std::move(*failed));
  return std::tuple<spec_value_t<Specs>...>(std::move(*std::get<I>(slots))...);
}
}  // namespace detail

// The arguments of `specs`, in order, up to the first failure.
template <class... Specs>
[[nodiscard]] auto read_args(const Call& call, const std::tuple<Specs...>& specs) {
  return detail::read_specs(call, specs, std::index_sequence_for<Specs...>{});
}

// The checks of a command without any: the arguments go on unchanged.
inline constexpr auto no_checks = []<class Tuple>(Tuple&& values) -> std::expected<std::decay_t<Tuple>, app::AppError> {
  return std::forward<Tuple>(values);
};

// The writer argument of a body without a result (it answers null).
inline constexpr auto null_result = [] { return std::string("null"); };

// The commands that read and compute only, whose long work stops when its
// page has gone.
inline constexpr std::array<std::string_view, 17> kAbandonableCommands{
    "account_curves", "breakdowns",  "calendar",      "calendar_day", "calendar_view", "cost_report",
    "dashboard",      "day_detail",  "drawdown_curve", "insights",    "journal_list",  "journal_stats",
    "monte_carlo",    "portfolio",   "query_trades",  "risk_report",  "stats_report"};
[[nodiscard]] inline bool abandonable_command(std::string_view name) {
  return std::find(kAbandonableCommands.begin(), kAbandonableCommands.end(), name) != kAbandonableCommands.end();
}

namespace detail {
template <class R, class Writer>
Outcome outcome_of(std::expected<R, app::AppError>&& r, const Writer& writer) {
  if (!r) return Outcome::error(r.error());
  if constexpr (std::is_void_v<R>) {
    return Outcome::null();
  } else {
    return Outcome::value(writer(*r));
  }
}
}  // namespace detail

// Steps 1 to 5 above. checks: (std::tuple<A...>&&) -> std::expected<std::tuple<B...>, AppError>;
// body: (AppContext&, B...) -> std::expected<R, AppError>; writer: (const R&) -> std::string
// (unused when R is void: the answer is null).
template <class... Specs, class Checks, class Body, class Writer>
void run_async_command(Call& call, const std::tuple<Specs...>& specs, Checks&& checks, Body body, Writer writer) {
  auto read = read_args(call, specs);
  if (!read) {
    call.refuse(read.error().to_json());
    return;
  }
  auto ctx = call.context();
  if (!ctx) {
    call.refuse(ctx.error());
    return;
  }
  auto checked = checks(std::move(*read));
  if (!checked) {
    call.refuse(checked.error());
    return;
  }
  using Values = typename std::decay_t<decltype(checked)>::value_type;
  struct Job {
    std::shared_ptr<app::AppContext> ctx;
    Values values;
    Body body;
    Writer writer;
  };
  auto job = std::make_shared<Job>(Job{std::move(*ctx), std::move(*checked), std::move(body), std::move(writer)});
  // An exception escaping the job is recorded as a panic by the call and
  // answers internal "attività interrotta: <what>".
  const bool abandonable = abandonable_command(call.name());
  std::move(call).blocking([job, abandonable]() -> Outcome {
    std::optional<core::AbandonableScope> may_stop;
    if (abandonable) may_stop.emplace();
    auto result = std::apply([&](auto&... v) { return job->body(*job->ctx, std::move(v)...); }, job->values);
    job->ctx.reset();  // the job's handle ends with its body
    if (abandonable && app::request_cancelled()) {
      return Outcome::error(app::AppError(app::code::kCancelled, app::kRequestCancelled));
    }
    return detail::outcome_of(std::move(result), job->writer);
  });
}

// Steps 1, 4 and 5 without a context. body: (A...) -> std::expected<R, AppError>.
template <class... Specs, class Body, class Writer>
void run_stateless_command(Call& call, const std::tuple<Specs...>& specs, Body body, Writer writer) {
  auto read = read_args(call, specs);
  if (!read) {
    call.refuse(read.error().to_json());
    return;
  }
  using Values = typename std::decay_t<decltype(read)>::value_type;
  struct Job {
    Values values;
    Body body;
    Writer writer;
  };
  auto job = std::make_shared<Job>(Job{std::move(*read), std::move(body), std::move(writer)});
  std::move(call).blocking_with([job](Call& c) {
    try {
      auto result = std::apply([&](auto&... v) { return job->body(std::move(v)...); }, job->values);
      c.finish(detail::outcome_of(std::move(result), job->writer));
    } catch (const std::exception& e) {
      report_panic(e.what());
      c.refuse(app::AppError::internal(e.what()));
    } catch (...) {
      report_panic("panic senza messaggio");
      c.refuse(app::AppError::internal("panic senza messaggio"));
    }
  });
}

}  // namespace kavro::shell::commands

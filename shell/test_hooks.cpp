// Test hook commands, built only with KAVRO_TEST_HOOKS (dev and ci builds):
//   test_echo {..}          answers its arguments
//   test_sleep {ms}         answers null after ms milliseconds (blocking pool)
//   test_blob {bytes}       answers a string of that many "a"
//   test_emit {event,payload}  emits the event to every page; answers null
//   test_drop               closes the calling connection without answering
//   test_code {label,job}   answers an address with a fresh code for the label
//                           (report-print: for print job `job`, default 0)
//   test_context            answers {"open":true} or the context's error
//   test_panic              throws inside a task: recorded as a panic,
//                           answered internal "attività interrotta: ..."
//   test_print_hold {ms}    holds an open print job for ms milliseconds
//                           (blocking pool), as a report being printed does,
//                           and ends its print sessions when it lets go
//   test_crash              aborts the program, as a crash would
#include <array>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "kavro/args/values.hpp"
#include "kavro/core/json/print.hpp"
#include "shell/dispatcher.hpp"
#include "shell/host.hpp"
#include "shell/shared_state.hpp"
#include "shell/transport/security.hpp"

namespace kavro::shell {

#if KAVRO_TEST_HOOKS
namespace {

using enum Mode;
constexpr ArgKey k_sleep[] = {{"ms", false}};
constexpr ArgKey k_blob[] = {{"bytes", false}};
constexpr ArgKey k_emit[] = {{"event", false}, {"payload", true}};
constexpr ArgKey k_code[] = {{"label", false}, {"job", true}};

constexpr std::array<CommandRow, 10> kHooks = {{
    {"test_echo", Sync, 0, {}},
    {"test_sleep", Async, 0, k_sleep},
    {"test_blob", Sync, 0, k_blob},
    {"test_emit", Sync, 0, k_emit},
    {"test_drop", Sync, 0, {}},
    {"test_code", Sync, managed::kApp, k_code},
    {"test_context", Sync, managed::kState, {}},
    {"test_panic", Async, 0, {}},
    {"test_print_hold", Async, managed::kPrintJobs, k_sleep},
    {"test_crash", Sync, 0, {}},
}};

Outcome echo(Call& call) {
  if (const auto* v = std::get_if<core::json::Value>(&call.payload())) return Outcome::value(core::json::to_text(*v));
  return Outcome::null();
}

void sleep_body(Call& call) {
  auto ms = call.arg(0, args::read_u64);
  if (!ms) {
    call.refuse(ms.error().to_json());
    return;
  }
  auto wait = std::chrono::milliseconds(std::min<std::uint64_t>(*ms, 600'000));
  std::move(call).blocking([wait] {
    std::this_thread::sleep_for(wait);
    return Outcome::null();
  });
}

Outcome blob(Call& call) {
  KAVRO_TRY_ARG(auto n, call.arg(0, args::read_u64));
  if (n > 64 * 1024 * 1024) return Outcome::text("test_blob: at most 64 MiB");
  std::string s;
  s.reserve(static_cast<std::size_t>(n) + 2);
  s += '"';
  s.append(static_cast<std::size_t>(n), 'a');
  s += '"';
  return Outcome::value(std::move(s));
}

Outcome emit(Call& call) {
  KAVRO_TRY_ARG(auto event, call.arg(0, args::read_text));
  KAVRO_TRY_ARG(auto payload, call.opt(1, args::read_json_value));
  call.host().emit(event, payload ? core::json::to_text(*payload) : "null");
  return Outcome::null();
}

Outcome drop(Call& call) {
  call.drop_connection();
  return Outcome::null();
}

Outcome code(Call& call) {
  KAVRO_TRY_ARG(auto label, call.arg(0, args::read_text));
  KAVRO_TRY_ARG(auto job, call.opt(1, args::read_u64));
  if (label != kMainLabel && label != kPrintLabel) return Outcome::text("test_code: label main or report-print");
  auto url = label == kPrintLabel ? call.host().mint_print_url(job.value_or(0)) : call.host().mint_url(label);
  if (!url) return Outcome::text("test_code: server not up");
  std::string out;
  core::json::write_string(out, *url);
  return Outcome::value(std::move(out));
}

Outcome context(Call& call) {
  KAVRO_TRY_CTX(auto ctx, call.context());
  (void)ctx;
  return Outcome::value(R"({"open":true})");
}

void panic_body(Call&) { throw std::runtime_error("test panic"); }

[[noreturn]] Outcome crash(Call&) { std::abort(); }

void print_hold_body(Call& call) {
  auto ms = call.arg(0, args::read_u64);
  if (!ms) {
    call.refuse(ms.error().to_json());
    return;
  }
  PrintJobs* jobs = &call.print_jobs();
  ShellHost* host = &call.host();
  std::uint64_t id = 0;
  {
    std::lock_guard lock(jobs->mutex);
    id = jobs->next_job++;
    jobs->jobs.emplace(id, PrintJob{});
  }
  auto wait = std::chrono::milliseconds(std::min<std::uint64_t>(*ms, 600'000));
  std::move(call).blocking([jobs, host, id, wait] {
    std::this_thread::sleep_for(wait);
    {
      std::lock_guard lock(jobs->mutex);
      jobs->jobs.erase(id);
    }
    host->end_print_job(id);
    return Outcome::null();
  });
}

KAVRO_SHELL_SYNC(test_echo, echo);
KAVRO_SHELL_ASYNC(test_sleep, sleep_body);
KAVRO_SHELL_SYNC(test_blob, blob);
KAVRO_SHELL_SYNC(test_emit, emit);
KAVRO_SHELL_SYNC(test_drop, drop);
KAVRO_SHELL_SYNC(test_code, code);
KAVRO_SHELL_SYNC(test_context, context);
KAVRO_SHELL_ASYNC(test_panic, panic_body);
KAVRO_SHELL_ASYNC(test_print_hold, print_hold_body);
KAVRO_SHELL_SYNC(test_crash, crash);

}  // namespace

std::span<const CommandRow> test_hook_table() { return kHooks; }
#else
std::span<const CommandRow> test_hook_table() { return {}; }
#endif

}  // namespace kavro::shell

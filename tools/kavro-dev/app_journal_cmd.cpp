// kavro-dev run <journal and explorer command> ARGS|-: the journal, day-note,
// attachment, explorer and cost bodies run on the database of
// $KAVRO_DATA_DIR as their commands run them: one result line, "err: " and
// the error object on failure, every event as "event NAME PAYLOAD" on
// standard error.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "kavro/app/analysis/cost_report.hpp"
#include "kavro/app/context.hpp"
#include "kavro/app/data_dir.hpp"
#include "kavro/app/explorer/explorer.hpp"
#include "kavro/app/journal/attachments.hpp"
#include "kavro/app/journal/journal.hpp"
#include "kavro/app/testing/recording_emitter.hpp"
#include "kavro/args/args.hpp"
#include "kavro/args/documents.hpp"
#include "kavro/args/values.hpp"
#include "kavro/core/json/parse.hpp"
#include "kavro/core/json/print.hpp"
#include "shell/results/analysis_results.hpp"
#include "shell/results/record.hpp"
#include "shell/results/result_types.hpp"
#include "shell/results/tables.hpp"
#include "tools/kavro-dev/registry.hpp"

namespace kavro::dev {
namespace {

using app::AppContext;
using app::AppError;
namespace json = core::json;

// Runs one application command from the command line against the database in the data folder. Each
// handler starts with KAVRO_OPEN, which parses the JSON argument and opens the context, then reads
// its named arguments, calls the app function and prints the answer as JSON. A failed step ends
// the handler at once through dev_fail, whose int becomes the handler's return value. Where the
// app's type differs from the printed one, the handler first rebuilds it as a results type. The
// handlers keep no state between calls, and the macros at the end register them by name.
int app_fail(const AppError& e) { return dev_fail(e.to_json()); }
// Twin of app_fail for an argument that is missing or has the wrong shape: ArgError has its own
// to_json, and both kinds leave through dev_fail.
int arg_fail(const args::ArgError& e) { return dev_fail(e.to_json()); }

// Common ending for handlers whose app result is printed unchanged. It works for a T that has a
// results::to_json overload; handlers that must reshape the result call dev_ok themselves.
template <class T>
int print(const std::expected<T, AppError>& r) {
  // This tests whether the call succeeded, not the value inside, so a successful but empty result
  // still goes on to be printed.
  if (!r) return app_fail(r.error());
  return dev_ok(results::to_json(*r));
}
// An expected of void has no value to pass to to_json, so print cannot take it. Success is printed
// as the JSON text null, which keeps the result line valid JSON.
int print_void(const std::expected<void, AppError>& r) {
  if (!r) return app_fail(r.error());
  return dev_ok("null");
}

// Copies the app's pairs into the printed type one by one: order is kept and equal values are not
// merged.
std::vector<results::ValueCount> counts(const std::vector<app::JournalValueCount>& in) {
  std::vector<results::ValueCount> out;
  for (const auto& v : in) out.push_back({v.value, v.count});
  return out;
}
// Carries over only the dimension and its groups. The excluded trades and missing rates of a
// breakdown are left behind here; journal_stats adds them once for the whole answer.
results::Breakdown breakdown(const app::DimensionBreakdown& b) { return {b.dimension, b.groups}; }

// The command, its payload and the opened context; the command is the
// registered name, the payload the first argument ("-": standard input).
struct Call {
  // A view, not a copy: the text must outlive the Call. The handlers pass string literals, which
  // last for the whole program.
  std::string_view command;
  args::Payload payload;
  // Shared ownership keeps the context open for as long as the handler holds its Call; the
  // reference c made by KAVRO_OPEN depends on it.
  std::shared_ptr<AppContext> ctx;
};

// The error side is an int because the message has already gone out through dev_fail or app_fail;
// the caller only returns the code. The payload is parsed before the context is opened, so
// malformed JSON never reaches the database. An argument is required even by commands that read no
// key from it: journal_list is run with {}, for example.
std::expected<Call, int> open_call(std::string_view command, Args argv) {
  if (argv.empty()) return std::unexpected(dev_fail("usage: run " + std::string(command) + " ARGS|-"));
  std::string text;
  if (argv[0] == "-") {
    // Reads standard input to its end, line breaks included, so a payload can span several lines
    // or be too long for a command line.
    text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  } else {
    text = std::string(argv[0]);
  }
  auto doc = json::parse(text);
  // The prefix tells a payload that is not JSON from a later error about a single argument in it.
  if (!doc) return std::unexpected(dev_fail("ARGS: " + doc.error().display()));
  // Events go to standard error so that standard output is left to the result line.
  auto emitter = std::make_shared<app::testing::RecordingEmitter>(stderr);
  auto ctx = app::open_app_context_with_secrets(app::resolve_data_dir(), emitter);
  if (!ctx) return std::unexpected(app_fail(ctx.error()));
  return Call{command, *doc, *ctx};
}

// Expands to several statements, with a return among them, so it must stand at the top level of a
// function that returns int and has a parameter named argv. It declares call_, call and c in that
// function; call and c refer into call_, which therefore has to stay in scope until the handler
// ends. The cast to void keeps a handler that does not use c free of an unused-variable warning.
#define KAVRO_OPEN(name)                  \
  auto call_ = open_call(name, argv);     \
  if (!call_) return call_.error();       \
  Call& call = *call_;                    \
  AppContext& c = *call.ctx;              \
  (void)c

// Adds the command name and payload that each argument read needs, so handlers give only the key
// and the reader. The result is an expected whose error goes to arg_fail.
template <class F>
auto arg(Call& call, std::string_view key, F&& reader) {
  return args::read_command_arg(call.command, key, call.payload, std::forward<F>(reader));
}

int journal_get(Args argv) {
  KAVRO_OPEN("journal_get");
  auto key = arg(call, "key", args::read_text);
  if (!key) return arg_fail(key.error());
  return print(app::get_journal_entry(c, *key));
}
int journal_save(Args argv) {
  KAVRO_OPEN("journal_save");
  auto entry = arg(call, "entry", args::read_journal_save_args);
  if (!entry) return arg_fail(entry.error());
  return print(app::save_journal_entry(c, *entry));
}
int journal_delete(Args argv) {
  KAVRO_OPEN("journal_delete");
  auto key = arg(call, "key", args::read_text);
  if (!key) return arg_fail(key.error());
  return print_void(app::delete_journal_entry(c, *key));
}
int journal_list(Args argv) {
  KAVRO_OPEN("journal_list");
  auto list = app::list_journal_entries(c);
  if (!list) return app_fail(list.error());
  // The app's items are rebuilt because the printed list item is a type of its own. The loop takes
  // them by non-const reference so that the moves really empty them; the list is not used again
  // afterwards.
  std::vector<results::JournalListItem> out;
  for (auto& item : *list) out.push_back({std::move(item.entry), item.orphan, std::move(item.trade)});
  return dev_ok(results::to_json(out));
}
int journal_stats(Args argv) {
  KAVRO_OPEN("journal_stats");
  auto view = args::view_context_arg(call.command, call.payload);
  if (!view) return arg_fail(view.error());
  auto s = app::compute_journal_stats(c, *view);
  if (!s) return app_fail(s.error());
  // The values are matched to the fields by position. The four count lists share one type, so
  // swapping two of them would still compile and print, for example, tags as mistakes. The last
  // two numbers come from the strategy breakdown; those of the tag breakdown are not printed.
  results::JournalStats out{breakdown(s->by_strategy), breakdown(s->by_tag), counts(s->strategies),
                            counts(s->tags),           counts(s->mistakes),  counts(s->emotions),
                            s->by_strategy.excluded_trades, s->by_strategy.missing_rates};
  return dev_ok(results::to_json(out));
}
int day_note_get(Args argv) {
  KAVRO_OPEN("day_note_get");
  auto day = arg(call, "day", args::read_text);
  if (!day) return arg_fail(day.error());
  return print(app::get_day_note(c, *day));
}
int day_note_save(Args argv) {
  KAVRO_OPEN("day_note_save");
  auto note = arg(call, "note", args::read_day_note_save_args);
  if (!note) return arg_fail(note.error());
  return print(app::save_day_note(c, *note));
}
int day_note_delete(Args argv) {
  KAVRO_OPEN("day_note_delete");
  auto day = arg(call, "day", args::read_text);
  if (!day) return arg_fail(day.error());
  return print_void(app::delete_day_note(c, *day));
}

int journal_add_attachment(Args argv) {
  KAVRO_OPEN("journal_add_attachment");
  auto key = arg(call, "key", args::read_text);
  if (!key) return arg_fail(key.error());
  // Arguments are read one at a time, so when both are bad only the error for the key is reported.
  auto path = arg(call, "path", args::read_text);
  if (!path) return arg_fail(path.error());
  return print(app::add_journal_attachment(c, *key, *path));
}
int day_note_add_attachment(Args argv) {
  KAVRO_OPEN("day_note_add_attachment");
  auto day = arg(call, "day", args::read_text);
  if (!day) return arg_fail(day.error());
  auto path = arg(call, "path", args::read_text);
  if (!path) return arg_fail(path.error());
  return print(app::add_day_note_attachment(c, *day, *path));
}
int journal_attachment(Args argv) {
  KAVRO_OPEN("journal_attachment");
  auto id = arg(call, "id", args::read_i64);
  if (!id) return arg_fail(id.error());
  return print(app::read_journal_attachment(c, *id));
}
int day_note_attachment(Args argv) {
  KAVRO_OPEN("day_note_attachment");
  auto id = arg(call, "id", args::read_i64);
  if (!id) return arg_fail(id.error());
  return print(app::read_day_note_attachment(c, *id));
}
int journal_delete_attachment(Args argv) {
  KAVRO_OPEN("journal_delete_attachment");
  auto id = arg(call, "id", args::read_i64);
  if (!id) return arg_fail(id.error());
  return print_void(app::delete_journal_attachment(c, *id));
}
int day_note_delete_attachment(Args argv) {
  KAVRO_OPEN("day_note_delete_attachment");
  auto id = arg(call, "id", args::read_i64);
  if (!id) return arg_fail(id.error());
  return print_void(app::delete_day_note_attachment(c, *id));
}

int query_trades(Args argv) {
  KAVRO_OPEN("query_trades");
  auto view = args::view_context_arg(call.command, call.payload);
  if (!view) return arg_fail(view.error());
  auto page = args::read_page_arg(call.command, call.payload);
  if (!page) return arg_fail(page.error());
  auto r = app::query_trades_page(c, *view, *page);
  if (!r) return app_fail(r.error());
  // The object is put together as text because rows is already serialised. With a total of 120 and
  // an offset of 50 the line ends in ,"total":120,"offset":50}. The offset is the one the query
  // returned, not the one read from the payload.
  return dev_ok("{\"rows\":" + results::to_json(r->rows) + ",\"total\":" + std::to_string(r->total) +
                ",\"offset\":" + std::to_string(r->offset) + "}");
}
int trade_detail(Args argv) {
  KAVRO_OPEN("trade_detail");
  auto key = arg(call, "key", args::read_text);
  if (!key) return arg_fail(key.error());
  auto d = app::load_trade_detail(c, *key);
  if (!d) return app_fail(d.error());
  results::TradeDetail out;
  out.row = std::move(d->row);
  out.instrument = std::move(d->instrument);
  out.account = std::move(d->account);
  // Each fill pairs a leg with its execution, in the order the app loaded them. The parts are
  // moved out, so d must not be read after this block.
  for (auto& f : d->fills) out.fills.push_back({std::move(f.leg), std::move(f.execution)});
  out.costs = std::move(d->costs);
  out.level_events = std::move(d->level_events);
  out.orders = std::move(d->orders);
  out.journal = std::move(d->journal);
  out.warnings = std::move(d->warnings);
  return dev_ok(results::to_json(out));
}
int trade_set_outcome(Args argv) {
  KAVRO_OPEN("trade_set_outcome");
  auto key = arg(call, "key", args::read_text);
  if (!key) return arg_fail(key.error());
  auto outcome =
      args::read_optional_command_arg(call.command, "outcome", call.payload, args::read_enum<core::Outcome>);
  // This tests the read, not the mark: only an argument that could not be read stops here, and the
  // value is handed on as the optional reader gave it.
  if (!outcome) return arg_fail(outcome.error());
  return print(app::set_trade_outcome_mark(c, *key, *outcome));
}
int trade_set_be_stop(Args argv) {
  KAVRO_OPEN("trade_set_be_stop");
  auto key = arg(call, "key", args::read_text);
  if (!key) return arg_fail(key.error());
  auto flag = args::read_optional_command_arg(call.command, "beStop", call.payload, args::read_boolean);
  // The test is on the expected, so a beStop read as false is not taken for a failure and still
  // reaches the app function.
  if (!flag) return arg_fail(flag.error());
  return print(app::set_trade_be_stop_mark(c, *key, *flag));
}
int execution_raw(Args argv) {
  KAVRO_OPEN("execution_raw");
  auto id = arg(call, "executionId", args::read_i64);
  if (!id) return arg_fail(id.error());
  auto r = app::load_execution_raw(c, *id);
  if (!r) return app_fail(r.error());
  // Two levels are opened here: r says whether the load succeeded, *r whether there is a raw
  // record. A successful load without a record prints null and is not an error.
  return dev_ok(*r ? json::to_text(**r) : std::string("null"));
}
int filter_options(Args argv) {
  KAVRO_OPEN("filter_options");
  auto o = app::load_filter_options(c);
  if (!o) return app_fail(o.error());
  results::FilterOptions out;
  // Only these three lists need converting to the printed count type; the remaining fields are
  // moved or copied as they are.
  out.symbols = counts(o->symbols);
  out.strategies = counts(o->strategies);
  out.tags = counts(o->tags);
  out.groups = std::move(o->groups);
  out.providers = std::move(o->providers);
  out.markets = std::move(o->markets);
  out.asset_classes = std::move(o->asset_classes);
  out.presets = std::move(o->presets);
  out.first_trade_at = o->first_trade_at;
  out.last_trade_at = o->last_trade_at;
  return dev_ok(results::to_json(out));
}

int cost_report(Args argv) {
  KAVRO_OPEN("cost_report");
  auto view = args::view_context_arg(call.command, call.payload);
  if (!view) return arg_fail(view.error());
  // The counter takes no context and keeps running, so it is read before and after the report and
  // the difference is printed. If it goes from 2 to 5, the line says 3. A report that fails prints
  // no count.
  const std::uint64_t before = app::fee_leg_statements();
  auto r = app::build_cost_report(c, *view);
  if (!r) return app_fail(r.error());
  // The statement count goes to standard error, for checks of the chunking.
  std::fprintf(stderr, "feeLegStatements %llu\n", static_cast<unsigned long long>(app::fee_leg_statements() - before));
  return dev_ok(results::to_json(*r));
}

}  // namespace

// The handlers are local to this file, so they have to be registered here. A command's name is
// written both here and in its handler's KAVRO_OPEN, which uses it for reading arguments and for
// the usage text; change the two together.
KAVRO_DEV_COMMAND("run", "cost_report", "run cost_report ARGS|-", cost_report);
KAVRO_DEV_COMMAND("run", "journal_get", "run journal_get ARGS|-", journal_get);
KAVRO_DEV_COMMAND("run", "journal_save", "run journal_save ARGS|-", journal_save);
KAVRO_DEV_COMMAND("run", "journal_delete", "run journal_delete ARGS|-", journal_delete);
KAVRO_DEV_COMMAND("run", "journal_list", "run journal_list ARGS|-", journal_list);
KAVRO_DEV_COMMAND("run", "journal_stats", "run journal_stats ARGS|-", journal_stats);
KAVRO_DEV_COMMAND("run", "day_note_get", "run day_note_get ARGS|-", day_note_get);
KAVRO_DEV_COMMAND("run", "day_note_save", "run day_note_save ARGS|-", day_note_save);
KAVRO_DEV_COMMAND("run", "day_note_delete", "run day_note_delete ARGS|-", day_note_delete);
KAVRO_DEV_COMMAND("run", "journal_add_attachment", "run journal_add_attachment ARGS|-", journal_add_attachment);
KAVRO_DEV_COMMAND("run", "day_note_add_attachment", "run day_note_add_attachment ARGS|-", day_note_add_attachment);
KAVRO_DEV_COMMAND("run", "journal_attachment", "run journal_attachment ARGS|-", journal_attachment);
KAVRO_DEV_COMMAND("run", "day_note_attachment", "run day_note_attachment ARGS|-", day_note_attachment);
KAVRO_DEV_COMMAND("run", "journal_delete_attachment", "run journal_delete_attachment ARGS|-",
                  journal_delete_attachment);
KAVRO_DEV_COMMAND("run", "day_note_delete_attachment", "run day_note_delete_attachment ARGS|-",
                  day_note_delete_attachment);
KAVRO_DEV_COMMAND("run", "query_trades", "run query_trades ARGS|-", query_trades);
KAVRO_DEV_COMMAND("run", "trade_detail", "run trade_detail ARGS|-", trade_detail);
KAVRO_DEV_COMMAND("run", "trade_set_outcome", "run trade_set_outcome ARGS|-", trade_set_outcome);
KAVRO_DEV_COMMAND("run", "trade_set_be_stop", "run trade_set_be_stop ARGS|-", trade_set_be_stop);
KAVRO_DEV_COMMAND("run", "execution_raw", "run execution_raw ARGS|-", execution_raw);
KAVRO_DEV_COMMAND("run", "filter_options", "run filter_options ARGS|-", filter_options);

}  // namespace kavro::dev

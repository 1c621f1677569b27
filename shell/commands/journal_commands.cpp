// The trade, journal and day-note short commands: entries and notes read,
// saved and deleted, their images as data addresses and their deletion,
// the manual outcome and breakeven marks of a closed trade, a fill's raw
// record with its secrets hidden, and the trade filter's values. The
// bodies are the journal and explorer services; these wrappers read the
// arguments, fetch the context and write the answer.
#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kavro/app/context.hpp"
#include "kavro/app/explorer/explorer.hpp"
#include "kavro/app/journal/attachments.hpp"
#include "kavro/app/journal/journal.hpp"
#include "kavro/args/documents.hpp"
#include "kavro/args/values.hpp"
#include "kavro/core/json/print.hpp"
#include "shell/commands/sync_support.hpp"
#include "shell/dispatcher.hpp"
#include "shell/results/tables.hpp"

namespace kavro::shell::sync_commands {
namespace {

// Serves the journal, day-note and trade-mark commands synchronously. A handler reads its
// arguments first, then fetches the context, then calls one app service, and leaves at the first
// step that fails, so a malformed argument is reported before any data is touched. Results go out
// through result(), while deletions answer null. Images take a separate path through
// data_url_result(), which lets the service append straight into the answer text and falls back to
// text_result() when the text needs escaping.
Outcome text_result(const std::string& text) {
  std::string out;
  core::json::write_string(out, text);
  return Outcome::value(std::move(out));
}

// A data URL as a JSON string, written once into the answer: Base64 needs no
// escaping, so only the head (with the stored MIME type) is checked; an odd
// head goes through the general writer.
template <typename Append>
Outcome data_url_result(Append&& append) {
  // The opening quote goes in first, so that the service appends the URL behind it and the large
  // text need not be copied to wrap it. The 1 passed as `extra` matches the closing quote added at
  // the end.
  std::string out = "\"";
  if (auto done = append(out, std::size_t{1}); !done) return Outcome::error(done.error());
  // For "data:image/png;base64,AAAA the comma is at index 22, so the head is the 21 characters
  // after the quote. With no comma, npos - 1 is still huge and substr clamps it, so the whole text
  // is checked.
  const std::string_view head = std::string_view(out).substr(1, out.find(',') - 1);
  const bool plain = std::all_of(head.begin(), head.end(), [](char c) {
    // Plain char may be signed; without the cast, bytes from 0x80 up could compare as negative.
    const auto u = static_cast<unsigned char>(c);
    return u >= 0x20 && u < 0x80 && c != '"' && c != '\\';
  });
  // Drops the hand-written quote, because the general writer puts its own around the text.
  if (!plain) return text_result(out.substr(1));
  out += '"';
  return Outcome::value(std::move(out));
}

Outcome journal_get(Call& call) {
  KAVRO_TRY_ARG(auto key, call.arg(0, args::read_text));
  KAVRO_TRY_CTX(auto ctx, call.context());
  KAVRO_TRY_APP(auto entry, app::get_journal_entry(*ctx, key));
  return result(entry);
}

// Answers with the entry the service returned, not with the arguments, so the page shows what was
// stored.
Outcome journal_save(Call& call) {
  KAVRO_TRY_ARG(auto entry, call.arg(0, args::read_journal_save_args));
  KAVRO_TRY_CTX(auto ctx, call.context());
  KAVRO_TRY_APP(auto stored, app::save_journal_entry(*ctx, entry));
  return result(stored);
}

Outcome journal_delete(Call& call) {
  KAVRO_TRY_ARG(auto key, call.arg(0, args::read_text));
  KAVRO_TRY_CTX(auto ctx, call.context());
  // A deletion yields no value to bind, so the result is tested by hand and only its error is
  // used.
  if (auto done = app::delete_journal_entry(*ctx, key); !done) return Outcome::error(done.error());
  return Outcome::null();
}

Outcome journal_attachment(Call& call) {
  KAVRO_TRY_ARG(auto id, call.arg(0, args::read_i64));
  KAVRO_TRY_CTX(auto ctx, call.context());
  // The lambda borrows `ctx` and `id` by reference; that holds because data_url_result calls it
  // before returning.
  return data_url_result([&](std::string& out, std::size_t extra) {
    return app::append_journal_attachment_url(*ctx, id, out, extra);
  });
}

Outcome journal_delete_attachment(Call& call) {
  KAVRO_TRY_ARG(auto id, call.arg(0, args::read_i64));
  KAVRO_TRY_CTX(auto ctx, call.context());
  if (auto done = app::delete_journal_attachment(*ctx, id); !done) return Outcome::error(done.error());
  return Outcome::null();
}

// The day is only checked to be text here; its format is a matter for the service.
Outcome day_note_get(Call& call) {
  KAVRO_TRY_ARG(auto day, call.arg(0, args::read_text));
  KAVRO_TRY_CTX(auto ctx, call.context());
  KAVRO_TRY_APP(auto note, app::get_day_note(*ctx, day));
  return result(note);
}

Outcome day_note_save(Call& call) {
  KAVRO_TRY_ARG(auto note, call.arg(0, args::read_day_note_save_args));
  KAVRO_TRY_CTX(auto ctx, call.context());
  KAVRO_TRY_APP(auto stored, app::save_day_note(*ctx, note));
  return result(stored);
}

Outcome day_note_delete(Call& call) {
  KAVRO_TRY_ARG(auto day, call.arg(0, args::read_text));
  KAVRO_TRY_CTX(auto ctx, call.context());
  if (auto done = app::delete_day_note(*ctx, day); !done) return Outcome::error(done.error());
  return Outcome::null();
}

Outcome day_note_attachment(Call& call) {
  KAVRO_TRY_ARG(auto id, call.arg(0, args::read_i64));
  KAVRO_TRY_CTX(auto ctx, call.context());
  // Same path as a journal image, but the id belongs to the day notes and goes to their own
  // service.
  return data_url_result([&](std::string& out, std::size_t extra) {
    return app::append_day_note_attachment_url(*ctx, id, out, extra);
  });
}

Outcome day_note_delete_attachment(Call& call) {
  KAVRO_TRY_ARG(auto id, call.arg(0, args::read_i64));
  KAVRO_TRY_CTX(auto ctx, call.context());
  if (auto done = app::delete_day_note_attachment(*ctx, id); !done) return Outcome::error(done.error());
  return Outcome::null();
}

// The mark has three states: true, false, or no value when the argument is absent. The empty
// optional is passed on as it is, not turned into false.
Outcome trade_set_be_stop(Call& call) {
  KAVRO_TRY_ARG(auto key, call.arg(0, args::read_text));
  KAVRO_TRY_ARG(auto be_stop, call.opt(1, args::read_boolean));
  KAVRO_TRY_CTX(auto ctx, call.context());
  KAVRO_TRY_APP(auto trade, app::set_trade_be_stop_mark(*ctx, key, be_stop));
  return result(trade);
}

Outcome trade_set_outcome(Call& call) {
  KAVRO_TRY_ARG(auto key, call.arg(0, args::read_text));
  // core::Outcome is the trade's result, unlike the unqualified Outcome, which is this command's
  // reply. An absent argument reaches the service as an empty optional.
  KAVRO_TRY_ARG(auto outcome, call.opt(1, args::read_enum<core::Outcome>));
  KAVRO_TRY_CTX(auto ctx, call.context());
  KAVRO_TRY_APP(auto trade, app::set_trade_outcome_mark(*ctx, key, outcome));
  return result(trade);
}

Outcome execution_raw(Call& call) {
  KAVRO_TRY_ARG(auto id, call.arg(0, args::read_i64));
  KAVRO_TRY_CTX(auto ctx, call.context());
  KAVRO_TRY_APP(auto raw, app::load_execution_raw(*ctx, id));
  // A missing raw record is a normal answer, null, and not an error.
  if (!raw) return Outcome::null();
  return Outcome::value(core::json::to_text(*raw));
}

// Takes the list as an rvalue and moves the strings out. Order and counts are kept, and equal
// values are not merged.
std::vector<results::ValueCount> value_counts(std::vector<app::JournalValueCount>&& from) {
  std::vector<results::ValueCount> out;
  out.reserve(from.size());
  for (auto& v : from) out.push_back({std::move(v.value), v.count});
  return out;
}

Outcome filter_options(Call& call) {
  KAVRO_TRY_CTX(auto ctx, call.context());
  KAVRO_TRY_APP(auto o, app::load_filter_options(*ctx));
  // Copied field by field into the type the writer knows; a field added to the service's options
  // reaches the page only if it is also assigned here.
  results::FilterOptions out;
  out.symbols = value_counts(std::move(o.symbols));
  out.strategies = value_counts(std::move(o.strategies));
  out.tags = value_counts(std::move(o.tags));
  out.groups = std::move(o.groups);
  out.providers = std::move(o.providers);
  out.markets = std::move(o.markets);
  out.asset_classes = std::move(o.asset_classes);
  out.presets = std::move(o.presets);
  out.first_trade_at = o.first_trade_at;
  out.last_trade_at = o.last_trade_at;
  return result(out);
}

// The handlers are in an anonymous namespace, so these lines are their only link to the
// dispatcher; a new handler needs its own.
KAVRO_SHELL_SYNC(journal_get, journal_get);
KAVRO_SHELL_SYNC(journal_save, journal_save);
KAVRO_SHELL_SYNC(journal_delete, journal_delete);
KAVRO_SHELL_SYNC(journal_attachment, journal_attachment);
KAVRO_SHELL_SYNC(journal_delete_attachment, journal_delete_attachment);
KAVRO_SHELL_SYNC(day_note_get, day_note_get);
KAVRO_SHELL_SYNC(day_note_save, day_note_save);
KAVRO_SHELL_SYNC(day_note_delete, day_note_delete);
KAVRO_SHELL_SYNC(day_note_attachment, day_note_attachment);
KAVRO_SHELL_SYNC(day_note_delete_attachment, day_note_delete_attachment);
KAVRO_SHELL_SYNC(trade_set_be_stop, trade_set_be_stop);
KAVRO_SHELL_SYNC(trade_set_outcome, trade_set_outcome);
KAVRO_SHELL_SYNC(execution_raw, execution_raw);
KAVRO_SHELL_SYNC(filter_options, filter_options);

}  // namespace
}  // namespace kavro::shell::sync_commands

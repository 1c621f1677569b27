// The journal, day-note and screenshot bodies over a real context: the
// validation table (code, message, no event, stored note unchanged), field
// times of repeated saves and deletions, the list's orphans, and the
// screenshot file checks (extensions, the size limit at the byte, FIFOs and
// device links, content refusals that leave nothing behind, name cleaning,
// the data URL).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kavro/app/journal/attachments.hpp"
#include "kavro/app/journal/journal.hpp"
#include "kavro/app/rebuild/rebuild.hpp"
#include "kavro/app/testing/app_fixture.hpp"

namespace kavro::app {
namespace {

using testing::account_id;

// Gives each test a context with one account and one rebuilt BTCUSDT trade, whose key owns the
// journal entries and screenshots the tests create. SetUp uses ASSERT checks, so a test body does
// not run without that key. The helpers count emitted events and write input files under tmp.
class JournalTest : public testing::AppTest {
 protected:
  std::shared_ptr<AppContext> ctx;
  std::string key;
  void SetUp() override {
    ctx = open_ok();
    ASSERT_NE(ctx, nullptr);
    add_account(*ctx, account_id(1));
    // The round trip has to be in place before the rebuild, and the key is read from the trades
    // table after it. An empty key stops the test here instead of failing later in a confusing
    // way.
    add_round_trip(*ctx, account_id(1), "BTCUSDT", "a", 1'709'280'000'000, "100", "110");
    auto n = rebuild_account_with_fx(*ctx, account_id(1));
    ASSERT_TRUE(n.has_value());
    key = text(*ctx, "SELECT key FROM trades").value_or("");
    ASSERT_FALSE(key.empty());
  }
  // Counts data-changed events whose payload is an object with the string reason "journal". A
  // payload of another shape, or a missing or non-string reason, is passed over, so unrelated
  // changes do not disturb the counts.
  [[nodiscard]] std::size_t journal_events() const {
    std::size_t n = 0;
    for (const auto& e : emitter->events()) {
      const auto* o = e.payload.as_object();
      const auto* r = o != nullptr ? o->find("reason") : nullptr;
      if (e.name == "kavro://data-changed" && r != nullptr && r->as_string() != nullptr &&
          *r->as_string() == "journal") {
        ++n;
      }
    }
    return n;
  }
  // Counts events whatever their name, so a refused call that announced something other than a
  // journal change would still show.
  [[nodiscard]] std::size_t all_events() const { return emitter->events().size(); }
  std::filesystem::path write_file(const std::string& name, const std::string& bytes) {
    auto p = tmp / name;
    std::ofstream out(p, std::ios::binary);
    out << bytes;
    return p;
  }
  // Builds a file of exactly `size` bytes: the 8-byte PNG signature, then zeros. png(64) is 8
  // signature bytes and 56 zeros, which is enough for the content check though it holds no
  // picture. Below 8 bytes the signature is cut short.
  static std::string png(std::size_t size) {
    std::string s(size, '\0');
    const char sig[] = "\x89PNG\r\n\x1a\n";
    for (std::size_t i = 0; i < 8 && i < size; ++i) s[i] = sig[i];
    return s;
  }
};

TEST_F(JournalTest, ValidationTableRefusesWithoutEventAndKeepsTheStoredNote) {
  // An entry and a day note are stored first, so that each refusal below can be checked against
  // something it might have overwritten.
  db::JournalEntry base;
  base.trade_key = key;
  base.notes = "prima";
  ASSERT_TRUE(save_journal_entry(*ctx, base).has_value());
  db::DayNote day_base;
  day_base.day = "2024-03-01";
  day_base.plan = "piano iniziale";
  ASSERT_TRUE(save_day_note(*ctx, day_base).has_value());
  // These keep the whole read result, not just the text, so the later comparisons cover the fields
  // a case does not touch as well.
  const auto stored_entry = get_journal_entry(*ctx, key);
  const auto stored_day = get_day_note(*ctx, "2024-03-01");
  // One byte over the 20,000-byte limit.
  const std::string over(20'001, 'x');

  struct EntryCase {
    const char* name;
    // A plain function pointer takes only lambdas without captures, which is why the oversized
    // text is handed in as an argument.
    void (*edit)(db::JournalEntry&, const std::string&);
    const char* code;
    std::string message;
  };
  const std::vector<EntryCase> entries = {
      {"rating 0", [](db::JournalEntry& e, const std::string&) { e.rating = 0; }, "invalid_input",
       "vincolo violato: la valutazione deve essere tra 1 e 5"},
      {"rating 6", [](db::JournalEntry& e, const std::string&) { e.rating = 6; }, "invalid_input",
       "vincolo violato: la valutazione deve essere tra 1 e 5"},
      {"notes", [](db::JournalEntry& e, const std::string& t) { e.notes = t; }, "invalid_input",
       "vincolo violato: note: testo troppo lungo (max 20.000 byte)"},
      {"lessons", [](db::JournalEntry& e, const std::string& t) { e.lessons = t; }, "invalid_input",
       "vincolo violato: lezioni: testo troppo lungo (max 20.000 byte)"},
      {"entry reason", [](db::JournalEntry& e, const std::string& t) { e.entry_reason = t; }, "invalid_input",
       "vincolo violato: motivazione ingresso: testo troppo lungo (max 20.000 byte)"},
      {"exit reason", [](db::JournalEntry& e, const std::string& t) { e.exit_reason = t; }, "invalid_input",
       "vincolo violato: motivazione uscita: testo troppo lungo (max 20.000 byte)"},
      {"no trade", [](db::JournalEntry& e, const std::string&) { e.trade_key = "nessuno"; }, "not_found",
       "non trovato: trade nessuno"},
  };
  for (const auto& c : entries) {
    SCOPED_TRACE(c.name);
    db::JournalEntry e = base;
    // The notes differ from the stored "prima" in each case, so a save that wrote before it
    // refused would show up in the comparison at the end of the loop.
    e.notes = "cambiata";
    c.edit(e, over);
    const std::size_t before = all_events();
    auto r = save_journal_entry(*ctx, e);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().code(), c.code);
    EXPECT_EQ(r.error().message(), c.message);
    EXPECT_EQ(all_events(), before);
    // This reads the fixture's key even for the case that edits trade_key to "nessuno", so it
    // shows that the existing entry was left alone there too.
    EXPECT_EQ(get_journal_entry(*ctx, key), stored_entry);
  }

  // No code column here: each day case is expected to fail with invalid_input.
  struct DayCase {
    const char* name;
    void (*edit)(db::DayNote&, const std::string&);
    std::string message;
  };
  const std::vector<DayCase> days = {
      {"day", [](db::DayNote& n, const std::string&) { n.day = "2024-02-30"; },
       "vincolo violato: data non valida: 2024-02-30"},
      {"mood 0", [](db::DayNote& n, const std::string&) { n.mood = 0; },
       "vincolo violato: l'umore deve essere tra 1 e 5"},
      {"mood 6", [](db::DayNote& n, const std::string&) { n.mood = 6; },
       "vincolo violato: l'umore deve essere tra 1 e 5"},
      {"plan", [](db::DayNote& n, const std::string& t) { n.plan = t; },
       "vincolo violato: piano: testo troppo lungo (max 20.000 byte)"},
      {"review", [](db::DayNote& n, const std::string& t) { n.review = t; },
       "vincolo violato: revisione: testo troppo lungo (max 20.000 byte)"},
      {"lessons", [](db::DayNote& n, const std::string& t) { n.lessons = t; },
       "vincolo violato: lezioni: testo troppo lungo (max 20.000 byte)"},
  };
  for (const auto& c : days) {
    SCOPED_TRACE(c.name);
    db::DayNote n = day_base;
    // As with the entries, a changed field that is valid by itself would expose a partial write.
    n.review = "cambiata";
    c.edit(n, over);
    const std::size_t before = all_events();
    auto r = save_day_note(*ctx, n);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().code(), "invalid_input");
    EXPECT_EQ(r.error().message(), c.message);
    EXPECT_EQ(all_events(), before);
    EXPECT_EQ(get_day_note(*ctx, "2024-03-01"), stored_day);
  }
  // Reading an impossible date succeeds and finds nothing, so the refused "day" case left no row
  // under 2024-02-30.
  EXPECT_EQ(get_day_note(*ctx, "2024-02-30").value(), std::nullopt);

  // The limit itself is accepted for every label, one event each.
  const std::string exact(20'000, 'y');
  db::JournalEntry full = base;
  full.notes = full.lessons = full.entry_reason = full.exit_reason = exact;
  // Taken after the refused cases, so the difference of 2 below belongs to the entry save and the
  // day save alone.
  const std::size_t before = journal_events();
  auto saved = save_journal_entry(*ctx, full);
  ASSERT_TRUE(saved.has_value()) << saved.error().to_json();
  // The returned entry carries the full 20,000 bytes, which rules out a silent cut at the limit.
  EXPECT_EQ(saved->notes, exact);
  db::DayNote full_day = day_base;
  full_day.plan = full_day.review = full_day.lessons = exact;
  ASSERT_TRUE(save_day_note(*ctx, full_day).has_value());
  EXPECT_EQ(journal_events(), before + 2);
}

TEST_F(JournalTest, SavesNormaliseAndRecordFieldTimesOnlyForChanges) {
  db::JournalEntry e;
  e.trade_key = key;
  e.notes = "  breakout  ";
  // Tags are trimmed, blanks and duplicates dropped and the rest returned in order: "b", " a ",
  // "b", "" becomes "a", "b".
  e.tags = {"b", " a ", "b", ""};
  e.rating = 4;
  auto first = save_journal_entry(*ctx, e);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->notes, "breakout");
  EXPECT_EQ(first->tags, (std::vector<std::string>{"a", "b"}));
  EXPECT_GT(first->created_at, 0);
  // Three rows, for notes, tags and rating. The fields left unset get no time on a first save.
  EXPECT_EQ(count(*ctx, "SELECT count(*) FROM journal_field_times WHERE scope='journal'"), 3);
  // Mark the stored times so a second write would show.
  exec(*ctx, "UPDATE journal_field_times SET at = 1");
  // The same raw input is saved again, spaces and duplicate tag included. It has to be compared
  // after normalising, since the raw notes "  breakout  " differ from the stored "breakout" and
  // would otherwise count as a change.
  auto second = save_journal_entry(*ctx, e);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(count(*ctx, "SELECT count(*) FROM journal_field_times WHERE at <> 1"), 0);
  EXPECT_EQ(second->created_at, first->created_at);
  e.rating = 5;
  ASSERT_TRUE(save_journal_entry(*ctx, e).has_value());
  // group_concat joins the names of all fields with a new time, so a second rewritten field would
  // turn the result into a comma-separated list and fail the match.
  EXPECT_EQ(*text(*ctx, "SELECT group_concat(field) FROM journal_field_times WHERE at <> 1"), "rating");
  // Three saves give three events: the second one is announced although it changed no field.
  EXPECT_EQ(journal_events(), 3U);
}

// Deleting a note that never existed is a success, raises one event and still records field times:
// 12 rows for an entry and 6 for a day. A first save differs in that it writes times just for the
// fields that were set.
TEST_F(JournalTest, DeletingMissingNotesSucceedsWithTombstones) {
  const std::size_t before = journal_events();
  ASSERT_TRUE(delete_journal_entry(*ctx, "mai-esistita").has_value());
  EXPECT_EQ(journal_events(), before + 1);
  EXPECT_EQ(count(*ctx, "SELECT count(*) FROM journal_field_times WHERE scope='journal' AND key='mai-esistita'"),
            12);
  ASSERT_TRUE(delete_day_note(*ctx, "2024-05-05").has_value());
  EXPECT_EQ(journal_events(), before + 2);
  EXPECT_EQ(count(*ctx, "SELECT count(*) FROM journal_field_times WHERE scope='day' AND key='2024-05-05'"), 6);
}

TEST_F(JournalTest, ListMarksOrphansAndCarriesTrades) {
  db::JournalEntry e;
  e.trade_key = key;
  e.strategy = "breakout";
  ASSERT_TRUE(save_journal_entry(*ctx, e).has_value());
  // An entry whose trade went away (as after a rebuild that dropped it).
  exec(*ctx,
       "INSERT INTO journal_entries (trade_key, created_at, updated_at) VALUES ('perso', 1, 9999999999999)");
  // The inserted row has created_at 1 but updated_at 9999999999999, far beyond the time of the
  // save above. It comes first in the list, so the order follows the update time and not the
  // creation time.
  auto list = list_journal_entries(*ctx);
  ASSERT_TRUE(list.has_value());
  ASSERT_EQ(list->size(), 2U);
  EXPECT_EQ((*list)[0].entry.trade_key, "perso");
  EXPECT_TRUE((*list)[0].orphan);
  EXPECT_FALSE((*list)[0].trade.has_value());
  EXPECT_FALSE((*list)[1].orphan);
  // The ASSERT guards the dereference on the next line, as the trade is optional.
  ASSERT_TRUE((*list)[1].trade.has_value());
  EXPECT_EQ((*list)[1].trade->key, key);
}

TEST_F(JournalTest, ListGivesEachEntryItsOwnTradeAndOnlyAnUnreadableOneLosesIt) {
  // Two more trades give the list three entries to match up, so a trade attached to the wrong
  // entry can be noticed.
  add_round_trip(*ctx, account_id(1), "ETHUSDT", "b", 1'709'290'000'000, "20", "21");
  add_round_trip(*ctx, account_id(1), "SOLUSDT", "c", 1'709'300'000'000, "5", "4");
  ASSERT_TRUE(rebuild_account_with_fx(*ctx, account_id(1)).has_value());
  // Keys are looked up by symbol because nothing here fixes the order of rows in the trades table.
  // A missing trade yields an empty key, which the loop below rejects.
  const std::vector<std::pair<std::string, std::string>> trades = {
      {text(*ctx, "SELECT key FROM trades WHERE symbol = 'BTCUSDT'").value_or(""), "BTCUSDT"},
      {text(*ctx, "SELECT key FROM trades WHERE symbol = 'ETHUSDT'").value_or(""), "ETHUSDT"},
      {text(*ctx, "SELECT key FROM trades WHERE symbol = 'SOLUSDT'").value_or(""), "SOLUSDT"},
  };
  // Saved in this order, so listed newest first: SOL, ETH, BTC.
  for (const auto& [k, symbol] : trades) {
    ASSERT_FALSE(k.empty()) << symbol;
    db::JournalEntry e;
    e.trade_key = k;
    e.notes = "nota " + symbol;
    ASSERT_TRUE(save_journal_entry(*ctx, e).has_value());
    // The short pause gives the saves different timestamps; with equal ones the newest-first order
    // checked below would not be settled.
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
  }
  // A stored figure that no longer reads as a decimal.
  exec(*ctx, "UPDATE trades SET net_pnl = 'non un numero' WHERE symbol = 'ETHUSDT'");
  auto list = list_journal_entries(*ctx);
  // One unreadable trade must not fail the listing as a whole.
  ASSERT_TRUE(list.has_value()) << list.error().to_json();
  ASSERT_EQ(list->size(), 3U);
  const char* order[] = {"SOLUSDT", "ETHUSDT", "BTCUSDT"};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& item = (*list)[i];
    EXPECT_EQ(item.entry.notes, std::string("nota ") + order[i]);
    // The ETHUSDT entry is no orphan either: its trade row still exists and merely cannot be read.
    // That is why orphan and an absent trade are checked separately.
    EXPECT_FALSE(item.orphan);
    if (std::string(order[i]) == "ETHUSDT") {
      EXPECT_FALSE(item.trade.has_value());
    } else {
      ASSERT_TRUE(item.trade.has_value()) << order[i];
      EXPECT_EQ(item.trade->symbol, order[i]);
      // Symbol and key together show that the trade belongs to this entry and was not taken from a
      // neighbour.
      EXPECT_EQ(item.trade->key, item.entry.trade_key);
    }
  }
}

// ---- screenshots

TEST_F(JournalTest, AttachmentExtensionsAndSizeLimit) {
  struct Case {
    std::string name;
    std::size_t size;
    std::string result;  // mime, or the error message
  };
  // The extension is matched without regard to case and alone decides the MIME type at this stage:
  // shot.JpEg holds PNG bytes and still reads as image/jpeg. The size limit is inclusive, so
  // kMaxImageBytes passes and one byte more is refused.
  const std::vector<Case> cases = {
      {"A.PNG", 100, "image/png"},
      {"shot.JpEg", 100, "image/jpeg"},
      {"a.jpe", 100, "sono accettate solo immagini PNG, JPEG, WEBP o GIF"},
      {"a.tiff", 100, "sono accettate solo immagini PNG, JPEG, WEBP o GIF"},
      {"exact.png", db::kMaxImageBytes, "image/png"},
      {"over.png", db::kMaxImageBytes + 1, "immagine troppo grande (max 15 MB)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto path = write_file(c.name, png(c.size));
    auto file = read_attachment_file(path);
    // The result column serves both outcomes, and its "image/" prefix picks the branch.
    if (c.result.starts_with("image/")) {
      ASSERT_TRUE(file.has_value()) << file.error().to_json();
      EXPECT_EQ(file->mime, c.result);
      EXPECT_EQ(file->bytes.size(), c.size);
      EXPECT_EQ(file->file_name, c.name);
    } else {
      ASSERT_FALSE(file.has_value());
      EXPECT_EQ(file.error().code(), "invalid_input");
      EXPECT_EQ(file.error().message(), c.result);
    }
  }
  EXPECT_EQ(read_attachment_file(tmp / "missing.png").error().message(), "file non trovato");
  // A directory with an image extension gets the same answer as a missing file.
  std::filesystem::create_directory(tmp / "folder.png");
  EXPECT_EQ(read_attachment_file(tmp / "folder.png").error().message(), "file non trovato");
  // No file called "png" was written, yet the answer concerns the type and not the missing file,
  // so the extension is checked before the file is looked up. A name without a dot has no
  // extension.
  EXPECT_EQ(read_attachment_file(tmp / "png").error().message(), "sono accettate solo immagini PNG, JPEG, WEBP o GIF");
}

// Opening a FIFO for reading normally blocks until a writer appears, and /dev/zero never ends.
// Both must be turned away by their file type, and the symbolic link by the type of its target,
// before a read could hang or run on.
TEST_F(JournalTest, FifoAndDeviceLinkAreRefusedAtOnce) {
  const auto fifo = tmp / "pipe.png";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto link = tmp / "x.png";
  std::filesystem::create_symlink("/dev/zero", link);
  for (const auto& p : {fifo, link}) {
    const auto start = std::chrono::steady_clock::now();
    auto r = read_attachment_file(p);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "file non trovato");
    // The bound catches an implementation that refuses only after a wait or a long read.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  }
}

TEST_F(JournalTest, FileNamesAreCleanedOrReplaced) {
  // This name is 204 bytes long and is stored as its first 120, so the extension is cut away with
  // the rest. The type must therefore come from the path and not from the stored name.
  const std::string long_name = std::string(200, 'n') + ".png";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a:b?c.png", "abc.png"},
      {long_name, std::string(120, 'n')},
      {std::string("bad\xff\xfe.png"), "screenshot"},
  };
  // Characters such as ":" and "?" are removed from a name, while one that is not valid UTF-8 is
  // replaced whole by "screenshot". The files carry those odd names on disk, so the name really
  // passes through the path.
  for (const auto& [name, stored] : cases) {
    SCOPED_TRACE(stored);
    auto id = add_journal_attachment(*ctx, key, write_file(name, png(64)));
    ASSERT_TRUE(id.has_value()) << id.error().to_json();
    EXPECT_EQ(text(*ctx, "SELECT file_name FROM journal_attachments WHERE id = " + std::to_string(*id)), stored);
  }
}

TEST_F(JournalTest, AddCreatesTheOwnerNoteOrNothingAtAll) {
  // A text file named like an image: refused by the content check, and the
  // empty entry made for it goes with it.
  const std::size_t before = all_events();
  auto r = add_journal_attachment(*ctx, key, write_file("note.png", "just text, no image"));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "vincolo violato: il file non è un'immagine valida");
  EXPECT_EQ(count(*ctx, "SELECT count(*) FROM journal_entries"), 0);
  EXPECT_EQ(count(*ctx, "SELECT count(*) FROM journal_attachments"), 0);
  // The field times are checked as well, since rows left there would record changes to an entry
  // that does not exist.
  EXPECT_EQ(count(*ctx, "SELECT count(*) FROM journal_field_times"), 0);
  auto d = add_day_note_attachment(*ctx, "2024-03-01", write_file("day.png", "nope"));
  ASSERT_FALSE(d.has_value());
  EXPECT_EQ(count(*ctx, "SELECT count(*) FROM day_notes"), 0);
  // The image is acceptable in this call and the next, so the date and the trade key are the sole
  // reasons for refusal.
  auto bad_day = add_day_note_attachment(*ctx, "2024-02-30", write_file("ok.png", png(32)));
  EXPECT_EQ(bad_day.error().message(), "vincolo violato: data non valida: 2024-02-30");
  auto no_trade = add_journal_attachment(*ctx, "nessuno", write_file("ok2.png", png(32)));
  EXPECT_EQ(no_trade.error().code(), "not_found");
  EXPECT_EQ(all_events(), before);
  EXPECT_EQ(count(*ctx, "SELECT count(*) FROM journal_attachments"), 0);

  // Accepted: the note appears with the image, one event.
  auto id = add_day_note_attachment(*ctx, "2024-03-01", write_file("day2.png", png(32)));
  ASSERT_TRUE(id.has_value()) << id.error().to_json();
  // An absolute count works here because the refused calls above emitted nothing.
  EXPECT_EQ(journal_events(), 1U);
  auto note = get_day_note(*ctx, "2024-03-01");
  ASSERT_TRUE(note.has_value() && note->has_value());
  ASSERT_EQ((*note)->attachments.size(), 1U);
  EXPECT_EQ((*note)->attachments[0].size, 32);
}

// Large images are read and encoded in pieces; the text must equal the
// one-buffer encoding whatever the size's remainder and piece boundaries.
TEST_F(JournalTest, PieceWiseDataUrlsEqualTheWholeEncoding) {
  // A fixed seed makes the bytes the same on each run, so a failing size can be reproduced.
  std::uint32_t x = 12345;
  // Sizes just below, at and just above 196,608 leave remainders 2, 0 and 1 when divided by 3, so
  // they end in one, no and two padding characters. The two larger sizes both leave remainder 2
  // over longer data.
  for (const std::size_t size : {std::size_t{196'607}, std::size_t{196'608}, std::size_t{196'609}, std::size_t{589'826},
                                 std::size_t{1'000'001}}) {
    std::string bytes = png(size);
    // Filling starts at byte 8 to keep the PNG signature, without which the content check would
    // refuse the file.
    for (std::size_t i = 8; i < bytes.size(); ++i) {
      // The unsigned multiplication wraps by design, and the top byte of the state is used. Varied
      // bytes matter because a run of zeros would encode the same wherever pieces were joined or
      // swapped.
      x = x * 1664525U + 1013904223U;
      bytes[i] = static_cast<char>(x >> 24);
    }
    const std::vector<std::uint8_t> raw(bytes.begin(), bytes.end());
    const std::string want = attachment_data_url("image/png", raw);
    auto jid = add_journal_attachment(*ctx, key, write_file("big" + std::to_string(size) + ".png", bytes));
    ASSERT_TRUE(jid.has_value()) << jid.error().to_json();
    EXPECT_EQ(read_journal_attachment(*ctx, *jid).value(), want) << size;
    auto did = add_day_note_attachment(*ctx, "2024-03-04", write_file("day" + std::to_string(size) + ".png", bytes));
    ASSERT_TRUE(did.has_value()) << did.error().to_json();
    // The existing text shows that the function appends and does not replace what the caller has
    // already written.
    std::string out = "prima|";
    ASSERT_TRUE(append_day_note_attachment_url(*ctx, *did, out, 1).has_value());
    EXPECT_EQ(out, "prima|" + want) << size;
  }
  // A missing id leaves what the caller had written.
  std::string out = "prima|";
  EXPECT_EQ(append_journal_attachment_url(*ctx, 999, out).error().code(), "not_found");
  EXPECT_EQ(out, "prima|");
}

TEST_F(JournalTest, DataUrlsAndDeletion) {
  EXPECT_EQ(base64_encode({}), "");
  // The inputs cover the three remainders: 1 byte gives "==", 2 give "=", 3 give no padding. The
  // last vector, ending in "//79", shows the standard alphabet with "/" and not the URL-safe one
  // with "_".
  const std::vector<std::pair<std::string, std::string>> vectors = {
      {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"\xff\xfe\xfd", "//79"}};
  for (const auto& [in, out] : vectors) {
    std::vector<std::uint8_t> bytes(in.begin(), in.end());
    EXPECT_EQ(base64_encode(bytes), out);
  }
  // The six bytes "GIF89a" pass the content check by themselves and, being a multiple of 3, encode
  // to eight characters without padding.
  auto id = add_journal_attachment(*ctx, key, write_file("s.gif", "GIF89a"));
  ASSERT_TRUE(id.has_value());
  EXPECT_EQ(read_journal_attachment(*ctx, *id).value(), "data:image/gif;base64,R0lGODlh");
  auto missing = read_journal_attachment(*ctx, 999);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().code(), "not_found");
  EXPECT_EQ(read_day_note_attachment(*ctx, 999).error().code(), "not_found");
  const std::size_t before = journal_events();
  ASSERT_TRUE(delete_journal_attachment(*ctx, 999).has_value());
  ASSERT_TRUE(delete_journal_attachment(*ctx, *id).has_value());
  ASSERT_TRUE(delete_day_note_attachment(*ctx, 999).has_value());
  // Two of the three deletions name an id that does not exist. They succeed and raise an event
  // just like the real one.
  EXPECT_EQ(journal_events(), before + 3);
  EXPECT_EQ(count(*ctx, "SELECT count(*) FROM journal_attachments"), 0);
}

}  // namespace
}  // namespace kavro::app

// The error object the interface receives: its JSON form (keys in the page's
// order), redaction and the
// conversions from the components' errors.
#include "kavro/app/error.hpp"

#include <gtest/gtest.h>

#include "kavro/core/json/parse.hpp"
#include "kavro/db/error.hpp"
#include "kavro/security/error.hpp"

namespace kavro::app {
namespace {

TEST(AppError, JsonGoldens) {
  struct Case {
    AppError error;
    const char* json;
  };
  // The second case sets the remediation twice to show that the later text replaces the earlier
  // one. The third hides secrets in the message, in a nested array and in a URL, and expects
  // limit=5, the number and the boolean to survive.
  const Case cases[] = {
      {AppError("io", "disco pieno"), R"({"code":"io","message":"disco pieno","remediation":null,"details":null})"},
      {AppError("db_locked", "x").with_remediation("prima").with_remediation("Ripristina un backup."),
       R"({"code":"db_locked","message":"x","remediation":"Ripristina un backup.","details":null})"},
      {AppError("network", "richiesta fallita: GET /v1?api_key=abc123&limit=5")
           .with_details(core::json::parse(R"({"url":"https://h/?api_key=abc123","n":[1,"token=zz9"],"ok":true})")
                             .value()),
       R"({"code":"network","message":"richiesta fallita: GET /v1?api_key=<redacted>&limit=5","remediation":null,)"
       R"("details":{"n":[1,"token=<redacted>"],"ok":true,"url":"https://h/?api_key=<redacted>"}})"},
      // The code is never redacted; the remediation is the program's own text.
      {AppError("token=abc", "ok").with_remediation("password=keep"),
       R"({"code":"token=abc","message":"ok","remediation":"password=keep","details":null})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.to_json(), c.json);
}

TEST(AppError, Conversions) {
  using K = db::DbError::Kind;
  struct Case {
    db::DbError error;
    const char* code;
  };
  // SQLite's code 5, "database is locked", must stay db_error: db_locked is kept for a wrong key.
  // The texts here avoid the specially translated ones, because the loop below expects messages to
  // pass through unchanged.
  const Case cases[] = {
      {db::DbError::wrong_key(), "db_locked"},
      {db::DbError::schema_too_new(9, 7), "db_too_new"},
      {db::DbError::not_found("conto"), "not_found"},
      {db::DbError::constraint("nome del preset non valido"), "invalid_input"},
      {db::DbError::sqlite(5, "database is locked"), "db_error"},
      {db::DbError::integrity("x"), "db_error"},
      {db::DbError::invalid_data("x"), "db_error"},
      {db::DbError::io_text("x"), "db_error"},
      {db::DbError::serialization("x"), "db_error"},
  };
  for (const auto& c : cases) {
    const AppError e = AppError::from_db(c.error);
    EXPECT_EQ(e.code(), c.code) << c.error.kind_name();
    // Equality with display() holds only while a case's text contains nothing that redact_secrets
    // would replace.
    EXPECT_EQ(e.message(), c.error.display());
  }
  EXPECT_EQ(AppError::from_db(db::DbError::constraint("nome del preset non valido")).message(),
            "vincolo violato: nome del preset non valido");
  (void)K::Sqlite;
  // Engine texts a user meets arrive in Italian with what to do.
  const AppError full = AppError::from_db(db::DbError::sqlite(13, "database or disk is full"));
  // Both the code 13 and the text match the full-disk test here, so this case does not tell which
  // of the two was recognised.
  EXPECT_EQ(full.code(), "db_error");
  EXPECT_EQ(full.message(), "disco pieno: il database non può salvare le modifiche");
  // Comparing the optional itself makes a missing remediation a failed expectation; dereferencing
  // an empty one would be undefined.
  EXPECT_EQ(full.remediation(), "Libera spazio sul disco che contiene la cartella dati di Kavro e riprova.");
  const AppError like = AppError::from_db(db::DbError::sqlite(1, "LIKE or GLOB pattern too complex"));
  // Though built as an sqlite error, this one must leave the db_error group because the search
  // text is at fault.
  EXPECT_EQ(like.code(), "invalid_input");
  EXPECT_EQ(like.message(), "testo di ricerca troppo complesso");
  EXPECT_TRUE(like.remediation().has_value());

  const AppError sec = AppError::from_security(security::SecurityError::dpapi("blob rovinato"));
  EXPECT_EQ(sec.code(), "security");
  // The "DPAPI: " prefix comes from the security error's display(), not from AppError.
  EXPECT_EQ(sec.message(), "DPAPI: blob rovinato");

  const AppError io = AppError::from_errno(ENOSPC);
  EXPECT_EQ(io.code(), "io");
  // The expected text is taken from the same error category, since the wording of system messages
  // differs between platforms.
  EXPECT_EQ(io.message(), std::error_code(ENOSPC, std::generic_category()).message());

  const AppError task = AppError::task_failed("job cancelled");
  EXPECT_EQ(task.code(), "internal");
  EXPECT_EQ(task.message(), "attività interrotta: job cancelled");

  // The object is left unclosed so that parsing fails and error() may be read. Only the prefix is
  // checked, which leaves the parser free to change its wording.
  const AppError bad = AppError::bad_data(core::json::parse("{\"a\":").error());
  EXPECT_EQ(bad.code(), "invalid_input");
  EXPECT_TRUE(bad.message().starts_with("dati non validi: ")) << bad.message();

  const AppError coded = AppError::from_coded("calendar_invalid", "giorno non valido secret=xyz");
  EXPECT_EQ(coded.code(), "calendar_invalid");
  // A code from outside the fixed list is kept as given, while its message is still redacted.
  EXPECT_EQ(coded.message(), "giorno non valido secret=<redacted>");
}

}  // namespace
}  // namespace kavro::app

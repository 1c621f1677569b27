// The language-model key and the stored conversations. The key is held
// only in SecretString copies and the credential store; the invocation's
// own copy of it is wiped once the body is done with it.
#include <cstring>
#include <string>

#include <sodium.h>

#include "kavro/app/context.hpp"
#include "kavro/app/events.hpp"
#include "kavro/app/pool_access.hpp"
#include "kavro/args/values.hpp"
#include "kavro/core/white_space.hpp"
#include "kavro/security/credentials.hpp"
#include "kavro/security/secret.hpp"
#include "shell/commands/sync_support.hpp"
#include "shell/dispatcher.hpp"
#include "shell/results/system_results.hpp"

namespace kavro::shell::sync_commands {
namespace {

// Saves and removes one API key in the context's credential store, and lists, reads and deletes AI
// conversations in the database. Saving and removing share this target name, so changing it would
// leave an already stored key out of reach of both. When a key is saved, a guard object covers the
// call's argument tree while the handler trims, measures and stores its own copy. Audit entries
// are written only after the store has accepted the change.
constexpr std::string_view kAiKeyTarget = "Kavro/ai/api-key";
constexpr std::size_t kMinKeyBytes = 8;
constexpr std::size_t kMaxKeyBytes = 400;

// Overwrites the `key` string of the call's argument tree in place.
void wipe_key_argument(const Call& call) {
  // The payload is a variant; when it holds no JSON tree, or the tree has no string under "key",
  // there is nothing to overwrite.
  const auto* tree = std::get_if<core::json::Value>(&call.payload());
  if (tree == nullptr) return;
  const core::json::Value* v = tree->find("key");
  if (v == nullptr || v->as_string() == nullptr) return;
  // The payload belongs to this call, which is not const itself.
  auto& text = const_cast<std::string&>(*v->as_string());
  if (!text.empty()) sodium_memzero(text.data(), text.size());
}

// Does the wipe in its destructor, so that early returns are covered as well. It keeps a
// reference, so the call must outlive it.
struct WipeKeyArgument {
  const Call& call;
  ~WipeKeyArgument() { wipe_key_argument(call); }
};

app::AppError security_error(const security::SecurityError& e) { return app::AppError::from_security(e); }

Outcome ai_set_api_key(Call& call) {
  // Declared first and therefore destroyed last, after the handler's other locals, whichever
  // return is taken.
  WipeKeyArgument wipe{call};
  std::optional<security::SecretString> key;
  {
    // The inner scope keeps the plain copy short-lived: it is overwritten in full, surrounding
    // blanks included, before the context lookup can return early.
    auto text = call.arg(0, args::read_text);
    if (!text) return Outcome::refusal(text.error().to_json());
    key.emplace(core::trim_white_space(*text));
    if (!text->empty()) sodium_memzero(text->data(), text->size());
  }
  KAVRO_TRY_CTX(auto ctx, call.context());
  // The limits count bytes after trimming: 8 and 400 pass, 7 and 401 are refused. This must come
  // before the key is moved into the map.
  if (key->size() < kMinKeyBytes || key->size() > kMaxKeyBytes) {
    return Outcome::error(app::AppError::invalid_input("chiave API non valida"));
  }
  security::CredentialStore* store = ctx->credentials();
  if (store == nullptr) return Outcome::error(app::AppError(app::code::kSecurity, "archivio credenziali non disponibile"));
  security::CredentialMap map;
  map.set("apiKey", std::move(*key));
  if (auto written = store->write(kAiKeyTarget, map); !written) return Outcome::error(security_error(written.error()));
  // The entry records that a key was saved, without any part of the key.
  app::write_audit_entry(*ctx, "intelligence", "chiave API del provider AI salvata in Credential Manager", std::nullopt);
  return Outcome::null();
}

Outcome ai_delete_api_key(Call& call) {
  KAVRO_TRY_CTX(auto ctx, call.context());
  security::CredentialStore* store = ctx->credentials();
  if (store == nullptr) return Outcome::error(app::AppError(app::code::kSecurity, "archivio credenziali non disponibile"));
  if (auto removed = store->remove(kAiKeyTarget); !removed) return Outcome::error(security_error(removed.error()));
  app::write_audit_entry(*ctx, "intelligence", "chiave API del provider AI eliminata", std::nullopt);
  return Outcome::null();
}

Outcome ai_conversations(Call& call) {
  KAVRO_TRY_CTX(auto ctx, call.context());
  KAVRO_TRY_DB(auto list, app::read_ai_conversation_list(*ctx));
  return result(list);
}

Outcome ai_conversation(Call& call) {
  KAVRO_TRY_ARG(auto id, call.arg(0, args::read_i64));
  KAVRO_TRY_CTX(auto ctx, call.context());
  KAVRO_TRY_DB(auto messages, app::read_ai_conversation_messages(*ctx, id));
  return result(messages);
}

Outcome ai_delete_conversation(Call& call) {
  KAVRO_TRY_ARG(auto id, call.arg(0, args::read_i64));
  KAVRO_TRY_CTX(auto ctx, call.context());
  // The messages go with it (foreign key cascade).
  KAVRO_TRY_DB(auto n, app::pool_write(*ctx, [&](db::Connection& c) {
                 return c.execute("DELETE FROM ai_conversations WHERE id = ?1", id);
               }));
  (void)n;
  return Outcome::null();
}

KAVRO_SHELL_SYNC(ai_set_api_key, ai_set_api_key);
KAVRO_SHELL_SYNC(ai_delete_api_key, ai_delete_api_key);
KAVRO_SHELL_SYNC(ai_conversations, ai_conversations);
KAVRO_SHELL_SYNC(ai_conversation, ai_conversation);
KAVRO_SHELL_SYNC(ai_delete_conversation, ai_delete_conversation);

}  // namespace
}  // namespace kavro::shell::sync_commands

/*
 * Finds a command's argument in its payload, words the errors and overwrites the payload's texts
 * afterwards. Lookup hands out pointers into the payload instead of copies, so reading must be
 * finished before the wipe, which turns member keys into zeros as well as values. File name
 * cleaning stands apart and shares no state with the rest.
 */
#include "kavro/args/args.hpp"

#include "kavro/core/json/print.hpp"
#include "kavro/security/secret.hpp"

namespace kavro::args {

std::string ArgError::to_json() const {
  std::string out;
  json::write_string(out, text);
  return out;
}

ArgError make_arg_error(std::string_view command, std::string_view key, std::string_view detail) {
  std::string text;
  // 32 is the length of the fixed pieces, 14 + 15 + 3, so the text is built in one allocation.
  text.reserve(32 + command.size() + key.size() + detail.size());
  text += "invalid args `";
  text += key;
  text += "` for command `";
  text += command;
  text += "`: ";
  text += detail;
  return ArgError{std::move(text)};
}

ReadResult<const json::Value*> find_arg_value(std::string_view command, std::string_view key,
                                              const Payload& payload, bool optional) {
  const auto* value = std::get_if<json::Value>(&payload);
  if (value == nullptr) {
    return std::unexpected("command " + std::string(command) + " expected a value for key " + std::string(key) +
                           " but the IPC call used a bytes payload");
  }
  // A payload that is no object falls through to the same absent-key handling below; a member
  // holding null is found and returned as a value.
  if (const json::Object* object = value->as_object()) {
    if (const json::Value* found = object->find(key)) return found;
  }
  if (optional) return static_cast<const json::Value*>(nullptr);
  return std::unexpected("command " + std::string(command) + " missing required key " + std::string(key));
}

namespace {

// The tree is ours (non-const), so writing through its const accessors is
// sound; the parser bounds the depth, so recursion is bounded too.
void wipe_text(const std::string& text) noexcept {
  if (!text.empty()) security::wipe(const_cast<char*>(text.data()), text.size());
}

// Numbers, booleans and null match no branch and stay as they are. Keys are wiped too, because the
// page may put anything in them.
void wipe_tree(const json::Value& value) noexcept {
  if (const std::string* s = value.as_string()) {
    wipe_text(*s);
  } else if (const json::Array* a = value.as_array()) {
    for (const json::Value& item : *a) wipe_tree(item);
  } else if (const json::Object* o = value.as_object()) {
    for (const json::Member& m : o->members()) {
      wipe_text(m.key);
      wipe_tree(m.value);
    }
  }
}

}  // namespace

void wipe_texts(json::Value& tree) noexcept { wipe_tree(tree); }

void wipe_payload(Payload& payload) noexcept {
  if (json::Value* tree = std::get_if<json::Value>(&payload)) {
    wipe_tree(*tree);
  } else if (auto* bytes = std::get_if<BytesPayload>(&payload)) {
    if (!bytes->bytes.empty()) security::wipe(bytes->bytes.data(), bytes->bytes.size());
  }
}

std::string sanitize_file_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  // Working byte by byte is sound for UTF-8: the removed characters are ASCII, and no byte of a
  // multi-byte character equals an ASCII one. "a/b:c?.csv" becomes "abc.csv".
  for (char c : name) {
    switch (c) {
      case '\\':
      case '/':
      case ':':
      case '*':
      case '?':
      case '"':
      case '<':
      case '>':
      case '|': break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace kavro::args

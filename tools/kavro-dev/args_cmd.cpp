// kavro-dev args: every command-argument reader from a shell.
//
//   args read DOC JSON        the record as one compact JSON line (keys in
//                             field order, absent values null, decimals as
//                             strings at their scale, UUIDs lower-case), or
//                             "err: <reader text>"
//   args arg CMD KEY TYPE [--optional] PAYLOAD
//                             reads argument KEY of command CMD from the
//                             payload; TYPE is a document, an enumeration, or
//                             text|bool|u8|u16|u32|u64|usize|i32|i64|f64|
//                             decimal|uuid|list:<TYPE>; prints the value,
//                             "none", or "err: <argument error>"
//   args sanitize NAME        the cleaned file name
//   args sample DOC SEED      an arbitrary record of DOC, printed as above
#include <charconv>
#include <string>

#include "kavro/args/args.hpp"
#include "kavro/args/documents.hpp"
#include "kavro/core/json/parse.hpp"
#include "tools/kavro-dev/registry.hpp"

namespace kavro::dev {
namespace {

int usage_fail(std::string_view usage) { return dev_fail(std::string("usage: ") + std::string(usage)); }

int cmd_args_read(Args a) {
  if (a.size() != 2) return usage_fail("args read DOC JSON");
  const args::DocumentEntry* doc = args::find_document(a[0]);
  if (doc == nullptr) return dev_fail("unknown document " + std::string(a[0]));
  auto value = core::json::parse(a[1]);
  if (!value) return dev_fail(value.error().display());
  auto printed = doc->read_print(*value);
  if (!printed) return dev_fail(printed.error());
  return dev_ok(*printed);
}

int cmd_args_arg(Args a) {
  constexpr std::string_view kUsage = "args arg CMD KEY TYPE [--optional] PAYLOAD";
  if (a.size() != 4 && a.size() != 5) return usage_fail(kUsage);
  const bool optional = a.size() == 5;
  if (optional && a[3] != "--optional") return usage_fail(kUsage);
  args::PrintingReader reader = args::find_printing_reader(a[2]);
  if (!reader) return dev_fail("unknown type " + std::string(a[2]));
  auto value = core::json::parse(a.back());
  if (!value) return dev_fail(value.error().display());
  const args::Payload payload = std::move(*value);
  if (optional) {
    auto read = args::read_optional_command_arg(a[0], a[1], payload, reader);
    if (!read) return dev_fail(read.error().text);
    return dev_ok(*read ? **read : std::string("none"));
  }
  auto read = args::read_command_arg(a[0], a[1], payload, reader);
  if (!read) return dev_fail(read.error().text);
  return dev_ok(*read);
}

int cmd_args_sanitize(Args a) {
  if (a.size() != 1) return usage_fail("args sanitize NAME");
  return dev_ok(args::sanitize_file_name(a[0]));
}

int cmd_args_sample(Args a) {
  if (a.size() != 2) return usage_fail("args sample DOC SEED");
  const args::DocumentEntry* doc = args::find_document(a[0]);
  if (doc == nullptr) return dev_fail("unknown document " + std::string(a[0]));
  std::uint64_t seed = 0;
  auto [end, ec] = std::from_chars(a[1].data(), a[1].data() + a[1].size(), seed);
  if (ec != std::errc() || end != a[1].data() + a[1].size()) return usage_fail("args sample DOC SEED");
  return dev_ok(doc->sample_print(seed));
}

KAVRO_DEV_COMMAND("args", "read", "DOC JSON  (argument document -> its record, or the reader's error)",
                  cmd_args_read);
KAVRO_DEV_COMMAND("args", "arg", "CMD KEY TYPE [--optional] PAYLOAD  (one command argument)", cmd_args_arg);
KAVRO_DEV_COMMAND("args", "sanitize", "NAME  (file name without \\ / : * ? \" < > |)", cmd_args_sanitize);
KAVRO_DEV_COMMAND("args", "sample", "DOC SEED  (an arbitrary record of the document)", cmd_args_sample);

}  // namespace
}  // namespace kavro::dev

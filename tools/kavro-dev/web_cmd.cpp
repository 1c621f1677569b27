// `web build DIR`: the parts of the web copy built from a data folder, one
// line each (label, kind, rows, sha256 of the JSON), then one line per image
// (label, source, attachment id). `web reduce FILE [--out F]`: a screenshot
// reduced for the web copy, {"width":…,"height":…,"bytes":…}.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "kavro/app/context.hpp"
#include "kavro/app/log_sink.hpp"
#include "kavro/app/testing/recording_emitter.hpp"
#include "kavro/app/web_sync/build.hpp"
#include "kavro/app/web_sync/images.hpp"
#include "kavro/sync_model/manifest.hpp"
#include "tools/kavro-dev/registry.hpp"

namespace kavro::dev {
namespace {

int web_build(Args args) {
  if (args.empty()) return dev_fail("usage: web build DIR");
  app::send_logs_to_stderr();
  auto emitter = std::make_shared<app::testing::RecordingEmitter>(stderr);
  auto ctx = app::open_app_context_with_secrets(std::filesystem::path(std::string(args[0])), emitter);
  if (!ctx) return dev_fail(ctx.error().to_json());
  auto built = app::web_sync::run_web_copy_build(**ctx, {}, false);
  if (!built) return dev_fail(built.error().to_json());
  for (const auto& p : built->parts) {
    std::printf("%s %s %u %s\n", p.label.c_str(), std::string(sync_model::blob_kind_name(p.kind)).c_str(), p.rows,
                p.sha256.c_str());
  }
  for (const auto& i : built->images) {
    std::printf("%s %s %lld\n", i.label.c_str(), i.source.c_str(), static_cast<long long>(i.attachment));
  }
  return 0;
}

int web_reduce(Args args) {
  if (args.empty()) return dev_fail("usage: web reduce FILE [--out F]");
  std::ifstream in{std::string(args[0]), std::ios::binary};
  if (!in) return dev_fail("cannot read " + std::string(args[0]));
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  auto reduced = app::web_sync::reduce_screenshot(bytes);
  if (!reduced) return dev_fail(reduced.error().to_json());
  if (args.size() >= 3 && args[1] == "--out") {
    std::ofstream out{std::string(args[2]), std::ios::binary};
    out.write(reinterpret_cast<const char*>(reduced->jpeg.data()), static_cast<std::streamsize>(reduced->jpeg.size()));
    if (!out) return dev_fail("cannot write " + std::string(args[2]));
  }
  return dev_ok("{\"width\":" + std::to_string(reduced->width) + ",\"height\":" + std::to_string(reduced->height) +
                ",\"bytes\":" + std::to_string(reduced->jpeg.size()) + "}");
}

}  // namespace

KAVRO_DEV_COMMAND("web", "build", "web build DIR", web_build);
KAVRO_DEV_COMMAND("web", "reduce", "web reduce FILE [--out F]", web_reduce);

}  // namespace kavro::dev

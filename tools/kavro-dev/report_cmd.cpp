// kavro-dev report tables SPEC|- [--limit N]: the report of a report request
// (the JSON of a ReportSpec) on the database of $KAVRO_DATA_DIR, built as the
// file exports build it (every trade), printed as its tables, one JSON line
// per table; --limit cuts the rows printed per table.
#include <charconv>
#include <cstdio>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>

#include "kavro/app/context.hpp"
#include "kavro/app/data_dir.hpp"
#include "kavro/app/reports/report_data.hpp"
#include "kavro/app/testing/recording_emitter.hpp"
#include "kavro/args/documents.hpp"
#include "kavro/core/json/parse.hpp"
#include "kavro/reports/report_tables.hpp"
#include "kavro/reports/table_json.hpp"
#include "tools/kavro-dev/registry.hpp"

namespace kavro::dev {
namespace {

int report_tables(Args argv) {
  if (argv.empty()) return dev_fail("usage: report tables SPEC|- [--limit N]");
  std::size_t limit = static_cast<std::size_t>(-1);
  for (std::size_t i = 1; i < argv.size(); ++i) {
    if (argv[i] == "--limit" && i + 1 < argv.size()) {
      const auto v = argv[++i];
      if (std::from_chars(v.data(), v.data() + v.size(), limit).ec != std::errc{}) return dev_fail("--limit: a count");
    } else {
      return dev_fail("unknown option " + std::string(argv[i]));
    }
  }
  std::string text;
  if (argv[0] == "-") {
    text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  } else {
    text = std::string(argv[0]);
  }
  auto doc = core::json::parse(text);
  if (!doc) return dev_fail("SPEC: " + doc.error().display());
  auto spec = args::read_report_spec(*doc);
  if (!spec) return dev_fail("SPEC: " + spec.error());
  auto emitter = std::make_shared<app::testing::RecordingEmitter>(stderr);
  auto ctx = app::open_app_context_with_secrets(app::resolve_data_dir(), emitter);
  if (!ctx) return dev_fail(ctx.error().to_json());
  auto report = app::build_report_data(**ctx, *spec, std::nullopt);
  if (!report) return dev_fail(report.error().to_json());
  std::string out;
  for (const auto& table : reports::build_report_tables(*report)) {
    out.clear();
    reports::write_report_table_json(out, table, limit);
    out.push_back('\n');
    std::fwrite(out.data(), 1, out.size(), stdout);
  }
  return 0;
}

KAVRO_DEV_COMMAND("report", "tables", "report tables SPEC|- [--limit N]", report_tables);

}  // namespace
}  // namespace kavro::dev

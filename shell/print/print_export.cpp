/*
 * Exports a report as PDF by having a browser lay out the interface's print page and saving the
 * bytes it prints. export_report_pdf reads the arguments, enters a job in the shared PrintJobs
 * table and moves the slow part to a blocking worker. There run_pdf_job opens the page, waits on
 * RenderSignal until the page answers through the callback in the table entry, then prints, saves
 * and records the file. The entry has to exist before the page opens, and it is erased after
 * success and failure alike. Two folder helpers make a job's private profile and clear old ones at
 * start.
 */
#include "shell/print/print_export.hpp"

#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "kavro/app/context.hpp"
#include "kavro/app/error.hpp"
#include "kavro/app/reports/export_files.hpp"
#include "kavro/app/reports/report_data.hpp"
#include "kavro/args/documents.hpp"
#include "kavro/args/values.hpp"
#include "kavro/core/heap.hpp"
#include "shell/export_log.hpp"
#include "shell/host.hpp"
#include "shell/logging.hpp"
#include "shell/print/print_host.hpp"
#include "shell/results/report_results.hpp"
#include "shell/shared_state.hpp"

namespace kavro::shell::commands {
namespace {

namespace fs = std::filesystem;
using app::AppError;
constexpr std::string_view kLog = "kavro::commands::reports";
// How often a job waiting for its page looks whether the browser is still there.
constexpr std::chrono::milliseconds kBrowserCheck{100};

// The page's one answer for a job: none yet, success, or its error text.
struct RenderSignal {
  std::mutex mutex;
  std::condition_variable cv;
  // Guarded by mutex together with error. Once true it stays true, which is what makes a second
  // answer from the page harmless.
  bool done = false;
  std::optional<std::string> error;
};

// Whole minutes are told in minutes, other limits in seconds with the caller's units: 120000 ms
// gives "2 minuti", 60000 ms "1 minuto", 90000 ms "90 secondi". The cast drops fractions, so 1500
// ms reads "1 secondo".
std::string limit_text(std::chrono::milliseconds limit, const char* unit_one, const char* unit_many) {
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
  if (s % 60 == 0 && s >= 60) return std::to_string(s / 60) + " " + (s == 60 ? "minuto" : "minuti");
  return std::to_string(s) + " " + (s == 1 ? unit_one : unit_many);
}

// What the worker needs once the call has been moved away. jobs, log and host are borrowed from
// the shell's services and must outlive the worker; ctx and signal are shared.
struct PdfJob {
  std::shared_ptr<app::AppContext> ctx;
  fs::path target;
  core::ReportSpec spec;
  std::uint64_t id = 0;
  PrintJobs* jobs = nullptr;
  ExportLog* log = nullptr;
  ShellHost* host = nullptr;
  std::shared_ptr<RenderSignal> signal;
};

// Runs on the worker and leaves at the first step that fails. Cleaning up the browser and profile
// is left to the guards below, the table entry to the caller, so an added early return needs no
// cleanup of its own.
std::expected<reports::ExportResult, AppError> run_pdf_job(PdfJob& job, std::optional<std::string>& title) {
  // What the report itself refuses is refused before a browser starts.
  if (auto checked = app::check_report_spec(*job.ctx, job.spec); !checked) return std::unexpected(checked.error());
  const PrintConfig config = print_config();
  auto window_error = [](const std::string& why) {
    return std::unexpected(AppError::internal("finestra di stampa non creata: " + why));
  };
  auto url = job.host->mint_print_url(job.id);
  if (!url) return window_error("server non avviato");
  const auto q = url->find("/?k=");
  if (q == std::string::npos) return window_error("indirizzo non valido");
  const std::string origin = url->substr(0, q);
  const std::string page = url->substr(0, url->find('#')) + "#/print/report?job=" + std::to_string(job.id);

  // A folder of its own, never one a job of an earlier run left behind.
  auto made = make_print_profile(app::export_tmp_dir(*job.ctx));
  if (!made) return window_error(made.error());
  const fs::path profile = std::move(*made);
  // Declared before the browser and its closer, so it is destroyed after them: the folder goes
  // once the browser that writes in it has been closed.
  struct ProfileGuard {
    fs::path path;
    ~ProfileGuard() {
      std::error_code e;
      fs::remove_all(path, e);
    }
  } profile_guard{profile};

  auto browser = config.make_host ? config.make_host(config) : make_chromium_print_host(config);
  struct Closer {
    PrintHost* host;
    ~Closer() { host->close(); }
  } closer{browser.get()};
  // The browser exiting at start or dying at any step fails this export
  // alone, at once.
  auto browser_gone = [&] {
    logger(kLog)->warn("print browser gone job={}", job.id);
    return std::unexpected(AppError::from_coded(
        "report_render", "impaginazione del report non riuscita: il browser di stampa si è chiuso"));
  };
  if (auto launched = browser->launch(profile); !launched) return window_error(launched.error());
  if (auto opened = browser->open(page, origin); !opened) {
    if (browser->exited()) return browser_gone();
    return window_error(opened.error());
  }
  logger(kLog)->info("print window created job={}", job.id);

  {
    const auto until = std::chrono::steady_clock::now() + config.render_limit;
    std::unique_lock lock(job.signal->mutex);
    // An answer wakes the wait through cv, but a browser's death does not, so the wait is cut into
    // slices of kBrowserCheck. Testing done first lets an answer that came before the wait, or
    // right at the limit, still count.
    while (!job.signal->done) {
      if (browser->exited()) return browser_gone();
      const auto now = std::chrono::steady_clock::now();
      if (now >= until) {
        // The page's callback takes this same mutex; it must not be held up while the browser is
        // asked for its state.
        lock.unlock();
        logger(kLog)->warn("print page did not finish job={} page: {}", job.id, browser->page_state());
        return std::unexpected(AppError::from_coded(
            "timeout", "il report non è stato impaginato entro " + limit_text(config.render_limit, "secondo", "secondi")));
      }
      job.signal->cv.wait_until(lock, std::min(until, now + kBrowserCheck));
    }
    if (job.signal->error) {
      return std::unexpected(
          AppError::from_coded("report_render", "impaginazione del report non riuscita: " + *job.signal->error));
    }
  }

  auto bytes = browser->print(config.print_limit);
  // Asked before the failure kind, so a browser that died while printing is reported as gone and
  // not as a broken stream or a timeout.
  if (!bytes && browser->exited()) return browser_gone();
  if (!bytes) {
    switch (bytes.error().kind) {
      case PrintFailure::Kind::NotStarted:
        logger(kLog)->error("PrintToPdf could not start: {}", bytes.error().message);
        return std::unexpected(
            AppError::from_coded("pdf", "stampa in PDF non avviata (" + bytes.error().message + ")"));
      case PrintFailure::Kind::Timeout:
        return std::unexpected(AppError::from_coded(
            "timeout", "stampa in PDF non completata entro " + limit_text(config.print_limit, "secondo", "secondi")));
      case PrintFailure::Kind::Incomplete:
        logger(kLog)->error("PDF stream failed: {}", bytes.error().message);
        return std::unexpected(AppError::from_coded(
            "pdf", "Chromium non ha completato la stampa in PDF (file aperto in un altro programma?)"));
    }
  }
  if (bytes->size() < 5 || bytes->compare(0, 5, "%PDF-") != 0) {
    return std::unexpected(AppError::internal("il file prodotto non è un PDF valido"));
  }
  // A full disk or a read-only folder is named as the other formats name it.
  if (auto saved = app::save_export_bytes(job.target, *bytes); !saved) {
    logger(kLog)->error("PDF not saved: {}", saved.error().message());
    return std::unexpected(saved.error());
  }
  // The title the page's report carried; read after the page has finished.
  {
    // The entry is shared with the page's commands, hence the lock. A page that never fetched its
    // data leaves the title empty, and the export is recorded as "Report".
    std::lock_guard lock(job.jobs->mutex);
    if (auto it = job.jobs->jobs.find(job.id); it != job.jobs->jobs.end()) title = it->second.title;
  }
  return app::record_export(*job.ctx, job.target, core::ExportFormat::Pdf, title.value_or("Report"));
}

}  // namespace

}  // namespace kavro::shell::commands

namespace kavro::shell {

namespace fs = std::filesystem;

std::expected<fs::path, std::string> make_print_profile(const fs::path& tmp_dir) {
  std::error_code ec;
  fs::create_directories(tmp_dir, ec);
  ::chmod(tmp_dir.c_str(), 0700);
  // mkdtemp writes the chosen name over the six X in place, so it needs this writable string,
  // which afterwards holds the real path.
  std::string pattern = (tmp_dir / "print-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {  // 0700
    return std::unexpected("profilo non creato: " + std::system_category().message(errno));
  }
  return fs::path(std::move(pattern));
}

void remove_print_leftovers(const fs::path& tmp_dir) {
  // Paths are gathered first because deleting entries while a directory_iterator walks the folder
  // may or may not change what it yields. A folder that cannot be opened sets ec and leaves the
  // list empty.
  std::vector<fs::path> stale;
  std::error_code ec;
  for (fs::directory_iterator it(tmp_dir, ec), end; !ec && it != end; it.increment(ec)) {
    const auto name = it->path().filename().string();
    if (name.starts_with("print-") || (name.starts_with("workbook-") && name.ends_with(".xlsx"))) {
      stale.push_back(it->path());
    }
  }
  for (const auto& p : stale) {
    std::error_code e;
    fs::remove_all(p, e);
    if (e) logger(commands::kLog)->warn("leftover print file not removed: {}", e.message());
  }
  if (!stale.empty()) logger(commands::kLog)->info("removed {} leftover print and workbook files", stale.size());
}

}  // namespace kavro::shell

namespace kavro::shell::commands {

void export_report_pdf(Call& call) {
  auto spec = call.arg(0, args::read_report_spec);
  if (!spec) {
    call.refuse(spec.error().to_json());
    return;
  }
  auto path = call.arg(2, args::read_text);
  if (!path) {
    call.refuse(path.error().to_json());
    return;
  }
  // A PDF uses no CSV options; they are read just so that malformed ones are refused here too.
  if (auto csv = call.opt(3, args::read_csv_options); !csv) {
    call.refuse(csv.error().to_json());
    return;
  }
  auto ctx = call.context();
  if (!ctx) {
    call.refuse(ctx.error());
    return;
  }
  auto target = app::validate_export_destination(*path, core::ExportFormat::Pdf);
  if (!target) {
    call.refuse(target.error());
    return;
  }
  auto job = std::make_shared<PdfJob>();
  job->ctx = std::move(*ctx);
  job->target = std::move(*target);
  job->jobs = &call.print_jobs();
  job->log = &call.export_log();
  job->host = &call.host();
  job->signal = std::make_shared<RenderSignal>();
  {
    // The id is taken and the entry added under one lock, before the worker starts, so the page
    // finds its job. The spec is copied for the worker first, then moved into the entry.
    std::lock_guard lock(job->jobs->mutex);
    job->id = job->jobs->next_job++;
    PrintJob pj;
    job->spec = *spec;
    pj.spec = std::move(*spec);
    // Holds the signal and not the PdfJob, so it stays valid even if it is called after the worker
    // has finished. The first answer wins.
    pj.signal = [signal = job->signal](std::optional<std::string> error) {
      std::lock_guard l(signal->mutex);
      if (signal->done) return;
      signal->done = true;
      signal->error = std::move(error);
      signal->cv.notify_all();
    };
    job->jobs->jobs.emplace(job->id, std::move(pj));
  }
  // The call is consumed here and the lambda's return value becomes its one answer. run_pdf_job
  // reports failures as values, so the entry, the page's session and the context are released on
  // each of its returns before the answer is built.
  std::move(call).blocking([job]() -> Outcome {
    std::optional<std::string> title;
    auto result = run_pdf_job(*job, title);
    core::release_free_heap();
    {
      std::lock_guard lock(job->jobs->mutex);
      job->jobs->jobs.erase(job->id);
    }
    // The page's code and session end with the job, whatever ended it.
    job->host->end_print_job(job->id);
    job->ctx.reset();
    if (!result) return Outcome::error(result.error());
    record_export(*job->log, *result);
    return Outcome::value(results::export_result_json(*result));
  });
}

}  // namespace kavro::shell::commands

#include "shell/print/print_export.hpp"

#include <sys/stat.h>

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "kavro/app/context.hpp"
#include "kavro/app/error.hpp"
#include "kavro/app/reports/export_files.hpp"
#include "kavro/args/documents.hpp"
#include "kavro/args/values.hpp"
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

// The page's one answer for a job: none yet, success, or its error text.
struct RenderSignal {
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
  std::optional<std::string> error;
};

std::string limit_text(std::chrono::milliseconds limit, const char* unit_one, const char* unit_many) {
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
  if (s % 60 == 0 && s >= 60) return std::to_string(s / 60) + " " + (s == 60 ? "minuto" : "minuti");
  return std::to_string(s) + " " + (s == 1 ? unit_one : unit_many);
}

struct PdfJob {
  std::shared_ptr<app::AppContext> ctx;
  fs::path target;
  std::uint64_t id = 0;
  PrintJobs* jobs = nullptr;
  ExportLog* log = nullptr;
  ShellHost* host = nullptr;
  std::shared_ptr<RenderSignal> signal;
};

std::expected<reports::ExportResult, AppError> run_pdf_job(PdfJob& job, std::optional<std::string>& title) {
  const PrintConfig config = print_config();
  auto window_error = [](const std::string& why) {
    return std::unexpected(AppError::internal("finestra di stampa non creata: " + why));
  };
  auto url = job.host->mint_url("report-print");
  if (!url) return window_error("server non avviato");
  const auto q = url->find("/?k=");
  if (q == std::string::npos) return window_error("indirizzo non valido");
  const std::string origin = url->substr(0, q);
  const std::string page = url->substr(0, url->find('#')) + "#/print/report?job=" + std::to_string(job.id);

  const fs::path profile = app::export_tmp_dir(*job.ctx) / ("print-" + std::to_string(job.id));
  std::error_code ec;
  fs::create_directories(profile.parent_path(), ec);
  ::chmod(profile.parent_path().c_str(), 0700);
  fs::remove_all(profile, ec);
  if (::mkdir(profile.c_str(), 0700) != 0) return window_error("profilo non creato: " + profile.string());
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
  if (auto launched = browser->launch(profile); !launched) return window_error(launched.error());
  if (auto opened = browser->open(page, origin); !opened) return window_error(opened.error());
  logger(kLog)->info("print window created job={}", job.id);

  {
    std::unique_lock lock(job.signal->mutex);
    if (!job.signal->cv.wait_for(lock, config.render_limit, [&] { return job.signal->done; })) {
      lock.unlock();
      logger(kLog)->warn("print page did not finish job={} page: {}", job.id, browser->page_state());
      return std::unexpected(AppError::from_coded(
          "timeout", "il report non è stato impaginato entro " + limit_text(config.render_limit, "secondo", "secondi")));
    }
    if (job.signal->error) {
      return std::unexpected(
          AppError::from_coded("report_render", "impaginazione del report non riuscita: " + *job.signal->error));
    }
  }

  auto bytes = browser->print(config.print_limit);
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
  if (auto saved = app::save_export_bytes(job.target, *bytes); !saved) {
    logger(kLog)->error("PDF not saved: {}", saved.error().message());
    return std::unexpected(
        AppError::from_coded("pdf", "Chromium non ha completato la stampa in PDF (file aperto in un altro programma?)"));
  }
  // The title the page's report carried; read after the page has finished.
  {
    std::lock_guard lock(job.jobs->mutex);
    if (auto it = job.jobs->jobs.find(job.id); it != job.jobs->jobs.end()) title = it->second.title;
  }
  return app::record_export(*job.ctx, job.target, core::ExportFormat::Pdf, title.value_or("Report"));
}

}  // namespace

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
    std::lock_guard lock(job->jobs->mutex);
    job->id = job->jobs->next_job++;
    PrintJob pj;
    pj.spec = std::move(*spec);
    pj.signal = [signal = job->signal](std::optional<std::string> error) {
      std::lock_guard l(signal->mutex);
      if (signal->done) return;
      signal->done = true;
      signal->error = std::move(error);
      signal->cv.notify_all();
    };
    job->jobs->jobs.emplace(job->id, std::move(pj));
  }
  std::move(call).blocking([job]() -> Outcome {
    std::optional<std::string> title;
    auto result = run_pdf_job(*job, title);
    {
      std::lock_guard lock(job->jobs->mutex);
      job->jobs->jobs.erase(job->id);
    }
    job->ctx.reset();
    if (!result) return Outcome::error(result.error());
    record_export(*job->log, *result);
    return Outcome::value(results::export_result_json(*result));
  });
}

}  // namespace kavro::shell::commands

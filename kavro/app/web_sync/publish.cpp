/*
 * Publishes the encrypted web copy from this PC and keeps the local record of what the service
 * holds. A run first reconciles that record with the service's generation, reads back a few
 * published blobs, builds the copy and uploads what changed; a sealed manifest then names the
 * complete set of blobs and is committed. Uploaded blobs count as published only after the commit,
 * and the local rows and generation are written after it too. Refusals that merely limit uploads
 * are kept aside so that complete documents can still be committed, and are returned at the end.
 * The helpers share the context's web state and sync rows.
 */
#include "kavro/app/web_sync/publish.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <map>
#include <set>

#include "kavro/app/context.hpp"
#include "kavro/app/events.hpp"
#include "kavro/app/pool_access.hpp"
#include "kavro/app/web_sync/keys.hpp"
#include "kavro/core/json/field_writer.hpp"
#include "kavro/core/json/parse.hpp"
#include "kavro/core/time.hpp"
#include "kavro/sync_model/codec.hpp"
#include "kavro/sync_model/manifest.hpp"

namespace kavro::app::web_sync {

namespace {

constexpr std::string_view kLog = "[kavro_app::web_sync::publish]";

e2e::Bytes text_bytes(std::string_view s) { return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}; }

// Turns a stored row back into a manifest entry. A kind name the model does not know is an error,
// so that the row cannot slip into a new manifest.
std::expected<sync_model::ManifestBlob, AppError> manifest_blob_from_row(const db::WebSyncEntry& row) {
  if (!sync_model::blob_kind_from_name(row.kind)) {
    return std::unexpected(AppError::internal("tipo di dato della copia web sconosciuto"));
  }
  // The casts narrow the row's columns to the manifest's types, the reverse of partition_of.
  return sync_model::ManifestBlob{row.blob_id,
                                  static_cast<std::uint64_t>(row.gen),
                                  row.label,
                                  row.kind,
                                  static_cast<std::uint16_t>(row.schema),
                                  static_cast<std::uint32_t>(row.rows),
                                  row.sha256,
                                  static_cast<std::uint64_t>(row.size)};
}

PublishedPartition partition_of(const sync_model::ManifestBlob& b) {
  return {b.label,
          b.id,
          b.kind,
          b.schema,
          static_cast<std::int64_t>(b.gen),
          b.sha256,
          static_cast<std::int64_t>(b.size),
          static_cast<std::int64_t>(b.rows)};
}

// Null both for a missing key and for a value that is not an object, so callers can look into any
// parsed reply without checking its shape first.
const core::json::Value* member(const core::json::Value& v, std::string_view key) {
  return v.as_object() == nullptr ? nullptr : v.find(key);
}

// Accepts only a number parsed as unsigned: a negative number, a fraction or a quoted "5" gives
// nothing, which callers treat as an invalid reply.
std::optional<std::uint64_t> u64_member(const core::json::Value& v, std::string_view key) {
  const auto* m = member(v, key);
  if (m == nullptr || m->as_number() == nullptr || m->as_number()->kind != core::json::NumberKind::Unsigned) {
    return std::nullopt;
  }
  return m->as_number()->u;
}

// done and total count blobs, data parts and images together; bytes adds up the sealed envelopes
// stored so far.
void progress(AppContext& ctx, std::string_view phase, std::uint32_t done, std::uint32_t total, std::uint64_t bytes) {
  set_publish_progress(ctx, PublishProgress{std::string(phase), done, total, bytes});
}

// Refusals that end the data uploads without voiding those already made. The image loop tells the
// same codes apart itself, because there quota and size do not turn into an error.
bool stops_uploads(std::string_view code) {
  return code == "quota_exceeded" || code == "blob_too_large" || code == "upload_budget";
}

// A failed upload that is not a refusal: the sender's own error unchanged,
// everything else (transport, unreadable reply, status) a network error
// with the service's text.
AppError failed_upload_error(const BlobUploadOutcome& out) {
  if (out.sender_error) return *out.sender_error;
  return AppError(code::kNetwork, out.message);
}

AppError from_db(const db::DbError& e) { return AppError::from_db(e); }

}  // namespace

// Used for runs with and without a commit; changed tells them apart. Every count comes from the
// tally as given.
PublishResult build_publish_result(const PublishTally& t, bool changed, std::uint64_t generation) {
  PublishResult r;
  r.changed = changed;
  r.uploaded = t.uploaded;
  r.uploaded_bytes = t.uploaded_bytes;
  r.images_uploaded = t.images_uploaded;
  r.deleted = t.deleted;
  r.images_skipped = t.images_skipped;
  r.generation = static_cast<std::int64_t>(generation);
  r.total_blobs = t.total_blobs;
  r.total_bytes = t.total_bytes;
  // The steady clock keeps the duration free of changes to the system time, and the lower bound of
  // 0 covers a start later than now.
  const auto elapsed = std::chrono::steady_clock::now() - t.started;
  r.duration_ms = std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
  // One kind per uploaded blob: two screenshots are "attach" twice.
  r.uploaded_kinds = t.kinds;
  std::sort(r.uploaded_kinds.begin(), r.uploaded_kinds.end());
  r.phone_edits = {t.phone.ops, t.phone.applied, t.phone.kept, t.phone.orphans, t.phone.rejected};
  return r;
}

// Picks a number above every generation seen by the service or by this PC, and normally equal to
// the clock in seconds. At 1700000000000 ms the clock gives 1700000000; if the highest seen is
// 1700000005 the result is 1700000006. A clock at or before zero counts as 0, so the seen values
// decide.
std::uint64_t next_generation(std::int64_t now_ms, std::uint64_t status_generation, std::uint64_t state_generation,
                              std::uint64_t high_generation) {
  const std::uint64_t seconds = now_ms > 0 ? static_cast<std::uint64_t>(now_ms / 1000) : 0;
  const std::uint64_t seen = std::max({status_generation, state_generation, high_generation});
  // Stops at the ceiling instead of adding one past it.
  const std::uint64_t after = seen >= kMaxGeneration ? kMaxGeneration : seen + 1;
  return std::min(kMaxGeneration, std::max(seconds, after));
}

// Finds the document a part belongs to by dropping a trailing part number. "trades/A/2024-05/2"
// has four segments and gives "trades/A/2024-05"; "trades/A/202405" has just three, so its digits
// are the month and it stays whole. Labels of other kinds are returned as they are. The result is
// a view into the argument and lives no longer than it.
std::string_view document_stem(std::string_view label) {
  const auto kind = sync_model::label_kind(label);
  if (kind != sync_model::kBlobTrades && kind != sync_model::kBlobJournal && kind != sync_model::kBlobDays) {
    return label;
  }
  const auto slash = label.rfind('/');
  // Without a slash, rfind gives npos and npos + 1 wraps to 0, so this is the whole label. Such a
  // label has one segment and never reaches the cut below.
  const std::string_view last = label.substr(slash + 1);
  const bool digits = !last.empty() && std::all_of(last.begin(), last.end(), [](char c) { return c >= '0' && c <= '9'; });
  // trades/ACCOUNT/MONTH has three segments before a part number.
  const auto segments = static_cast<std::size_t>(std::count(label.begin(), label.end(), '/')) + 1;
  const std::size_t whole = kind == sync_model::kBlobTrades ? 3 : 2;
  return (digits && segments > whole) ? label.substr(0, slash) : label;
}

// Callers handle device_revoked before coming here. For not_publisher the local flag is cleared as
// well; a failure to save it is ignored, so the user still gets the reason for the refusal.
AppError map_publish_refusal(AppContext& ctx, SyncServicePort& port, std::string_view code,
                             std::string_view message) {
  if (code == "not_publisher") {
    (void)update_web_state(ctx, [](core::WebState& s) { s.publisher = false; });
    return AppError::from_coded("web_not_publisher", "Questo PC non è quello che pubblica i dati sul web.")
        .with_remediation("Usa «Pubblica da questo PC» nelle impostazioni dell'accesso web.");
  }
  return port.refusal_error(code, message);
}

// Writes the JSON straight into one string. base is the generation the change builds on, and
// generation the one it asks for. The array is written by hand between the outer writer's fields,
// giving for example "blobs":[{"id":"x","gen":5}], so each inner object must be closed before the
// next comma.
std::string write_commit_body(std::uint64_t base, std::uint64_t generation, std::string_view manifest,
                              std::span<const std::pair<std::string, std::uint64_t>> blobs,
                              std::span<const std::string> deleted, bool replace_all) {
  std::string out;
  core::json::ObjectWriter w(out);
  core::json::write_u64_field(w, "base_generation", base);
  core::json::write_u64_field(w, "generation", generation);
  core::json::write_string_field(w, "manifest", manifest);
  w.key("blobs");
  out.push_back('[');
  for (std::size_t i = 0; i < blobs.size(); ++i) {
    if (i != 0) out.push_back(',');
    core::json::ObjectWriter b(out);
    core::json::write_string_field(b, "id", blobs[i].first);
    core::json::write_u64_field(b, "gen", blobs[i].second);
    b.close();
  }
  out.push_back(']');
  core::json::write_string_list_field(w, "delete", deleted);
  core::json::write_bool_field(w, "replace_all", replace_all);
  w.close();
  return out;
}

// Replaces the local rows with the service's manifest when the two generations differ. If there is
// none (generation 0 or status 204) or it does not open, the rows stay empty and a full
// republication is requested. An error return comes before the generation is saved, so while the
// generations still differ the next run starts here again.
std::expected<void, AppError> adopt_server_manifest(AppContext& ctx, SyncServicePort& port, const PublishInputs& in,
                                                    std::uint64_t rollback_floor) {
  if (auto c = clear_web_sync_rows(ctx); !c) return std::unexpected(from_db(c.error()));
  bool adopted = false;
  if (in.status_generation != 0) {
    AttemptResult r = port.get_manifest();
    if (auto* own = std::get_if<AppError>(&r)) return std::unexpected(*own);
    if (auto* t = std::get_if<TransportFailure>(&r)) return std::unexpected(port.network_error(*t));
    const auto& reply = std::get<ServiceReply>(r);
    if (reply.status != 204) {
      if (reply.status < 200 || reply.status > 299) {
        if (auto refusal = read_refusal(reply.body)) {
          if (refusal->first == "device_revoked") return std::unexpected(port.device_revoked(refusal->second));
          return std::unexpected(map_publish_refusal(ctx, port, refusal->first, refusal->second));
        }
        return std::unexpected(AppError(code::kNetwork, port.texts().http_status(reply.status)));
      }
      auto v = core::json::parse(reply.body);
      const auto* text = v ? member(*v, "manifest") : nullptr;
      const auto generation = v ? u64_member(*v, "generation") : std::nullopt;
      if (text == nullptr || text->as_string() == nullptr || !generation) {
        return std::unexpected(port.invalid_response());
      }
      auto envelope = decode_base64url_nopad(*text->as_string());
      if (!envelope) return std::unexpected(port.invalid_response());
      // The floor is the highest generation this PC has recorded. A manifest that fails to open is
      // logged and does not end the run: publishing everything again replaces it.
      auto manifest = sync_model::open_manifest(*in.keys, text_bytes(in.account_id), *generation, rollback_floor,
                                                *envelope);
      if (manifest) {
        std::vector<PublishedPartition> rows;
        for (const auto& b : manifest->blobs) rows.push_back(partition_of(b));
        if (auto s = save_web_sync_rows(ctx, rows, core::now_ms()); !s) return std::unexpected(from_db(s.error()));
        adopted = true;
      } else {
        spdlog::warn("{} server manifest not adopted: full republication error={}", kLog, manifest.error().display());
      }
    }
  }
  const std::uint64_t gen = in.status_generation;
  return update_web_state(ctx, [&](core::WebState& s) {
    s.generation = gen;
    // Only ever raised: next_generation relies on it to stay above every number already used.
    s.high_generation = std::max(s.high_generation, gen);
    if (!adopted) s.full_republish = true;
  });
}

// Reads back the blobs checked least so far and tries to open them. Only a clear verdict is
// recorded: opened, failed to open, or 404. A broken connection ends the check without failing the
// publication.
std::expected<void, AppError> verify_published_blobs(AppContext& ctx, SyncServicePort& port, const PublishInputs& in,
                                                     std::int64_t limit) {
  auto rows = cmd_read_web_sync_least_verified(ctx, limit);
  if (!rows) return std::unexpected(from_db(rows.error()));
  for (const auto& row : *rows) {
    AttemptResult r = port.get_blob(row.blob_id, static_cast<std::uint64_t>(row.gen));
    if (auto* own = std::get_if<AppError>(&r)) return std::unexpected(*own);
    if (std::holds_alternative<TransportFailure>(r)) return {};  // the rest waits for a later run
    const auto& reply = std::get<ServiceReply>(r);
    bool intact = false;
    if (reply.status == 200 && !reply.body.empty()) {
      auto entry = manifest_blob_from_row(row);
      if (!entry) return std::unexpected(entry.error());
      intact = sync_model::open_blob(*in.keys, text_bytes(in.account_id), *entry, text_bytes(reply.body)).has_value();
    } else if (reply.status != 404) {
      // Any other status, or a 200 with an empty body, says nothing about the blob, so its row is
      // left unmarked.
      continue;
    }
    if (auto m = mark_web_sync_label(ctx, intact, row.label); !m) return std::unexpected(from_db(m.error()));
    if (!intact) {
      spdlog::warn("{} published blob missing or damaged on the server: uploading it again blob={} gen={}", kLog,
                   row.blob_id, row.gen);
    }
  }
  return {};
}

// Runs one publication from start to end. Until the commit succeeds, new blobs are recorded only
// in fresh; an error before that leaves them out of the rows the next build compares against.
std::expected<PublishResult, AppError> publish_web_copy(AppContext& ctx, SyncServicePort& port,
                                                        const PublishInputs& in, const ReduceJob& reduce_job) {
  const e2e::Bytes context = text_bytes(in.account_id);
  core::WebState ws = web_state_snapshot(ctx);
  // With a full republication already due, adopting would be wasted work, as the rows are cleared
  // below anyway.
  if (in.status_generation != ws.generation && !ws.full_republish) {
    if (auto a = adopt_server_manifest(ctx, port, in, ws.high_generation); !a) return std::unexpected(a.error());
    // Adopting may have changed the generations and set full_republish, so the earlier snapshot is
    // stale.
    ws = web_state_snapshot(ctx);
  }
  const bool full = ws.full_republish;
  if (full) {
    // With no rows left, no digest is known and no image counts as stored, so everything is
    // uploaded again.
    if (auto c = clear_web_sync_rows(ctx); !c) return std::unexpected(from_db(c.error()));
  } else if (auto v = verify_published_blobs(ctx, port, in, in.deep_read_back ? 8 : 2); !v) {
    return std::unexpected(v.error());
  }

  // Read after the verification, so that its marks are included in what the build compares
  // against.
  auto rows = cmd_read_web_sync_rows(ctx);
  if (!rows) return std::unexpected(from_db(rows.error()));
  KnownDigests known;
  // Points into rows, which must therefore stay unchanged until the end of the run.
  std::map<std::string, const db::WebSyncEntry*, std::less<>> stored;
  for (const auto& r : *rows) {
    known[r.label] = r.sha256;
    stored[r.label] = &r;
  }
  auto build = run_web_copy_build(ctx, std::move(known), false);
  if (!build) return std::unexpected(build.error());

  const std::uint64_t base = in.status_generation;
  std::uint64_t generation = next_generation(core::now_ms(), base, ws.generation, ws.high_generation);
  std::vector<const WebPart*> dirty;
  for (const auto& p : build->parts) {
    // A part with a payload is one to upload; one without keeps its published entry when the
    // manifest is put together.
    if (p.payload) dirty.push_back(&p);
  }
  // Meta parts go first, then label order, so a refusal partway always leaves the same leading
  // parts uploaded.
  std::stable_sort(dirty.begin(), dirty.end(), [](const WebPart* a, const WebPart* b) {
    const bool am = a->kind == sync_model::kBlobMeta;
    const bool bm = b->kind == sync_model::kBlobMeta;
    if (am != bm) return am;
    return a->label < b->label;
  });
  std::vector<const WebImageRef*> images;
  for (const auto& i : build->images) {
    // Images are matched by label alone, not by digest: one already stored is not sent again.
    if (!stored.contains(i.label)) images.push_back(&i);
  }
  const auto total = static_cast<std::uint32_t>(dirty.size() + images.size());
  std::uint32_t done = 0;
  std::uint64_t bytes = 0;
  std::uint32_t images_uploaded = 0;
  std::uint32_t images_skipped = 0;
  std::optional<AppError> deferred;
  std::map<std::string, sync_model::ManifestBlob, std::less<>> fresh;  // label -> uploaded now
  progress(ctx, "upload", 0, total, 0);

  const auto upload = [&](const std::string& id, const std::vector<std::uint8_t>& envelope) {
    return upload_web_blob(
        id, generation, envelope, [&](const BlobRequest& r) { return port.post_blob(r); },
        [&](std::chrono::milliseconds d) { port.wait(d); }, port.texts());
  };

  for (const WebPart* part : dirty) {
    auto sealed = sync_model::seal_data_blob(*in.keys, in.key_version, context, part->label, generation, *part->payload);
    if (!sealed) {
      return std::unexpected(AppError::internal("cifratura della copia web non riuscita: " + sealed.error().display()));
    }
    const auto out = upload(sealed->id, sealed->envelope);
    using K = BlobUploadOutcome::Kind;
    if (out.kind == K::Stored) {
      bytes += sealed->envelope.size();
      // The digest comes from the part, while the size is that of the sealed envelope, as the
      // service stores it.
      fresh[part->label] = {sealed->id,   generation, part->label, std::string(sync_model::blob_kind_name(part->kind)),
                            1,            part->rows, part->sha256, sealed->envelope.size()};
      progress(ctx, "upload", ++done, total, bytes);
      continue;
    }
    if (out.kind == K::Failed) return std::unexpected(failed_upload_error(out));
    if (out.error == "device_revoked") return std::unexpected(port.device_revoked(out.message));
    if (stops_uploads(out.error)) {
      // Uploading ends here, but documents already complete can still be committed; the error is
      // returned after that. The images will not be tried, so all of them count as skipped.
      deferred = map_publish_refusal(ctx, port, out.error, out.message);
      images_skipped += static_cast<std::uint32_t>(images.size());
      break;
    }
    return std::unexpected(map_publish_refusal(ctx, port, out.error, out.message));
  }

  if (!deferred) {
    bool stop = false;
    for (const WebImageRef* image : images) {
      if (stop) {
        ++images_skipped;
        continue;
      }
      progress(ctx, "images", done, total, bytes);
      // Two results are nested. The outer error means the job itself could not run and ends the
      // publication; the inner one means this screenshot could not be reduced, and only that image
      // is skipped. Having no row, it is tried again in a later run.
      auto job = reduce_job ? reduce_job(*image)
                            : [&]() -> std::expected<std::expected<ReducedScreenshot, AppError>, AppError> {
        auto data = read_attachment_data(ctx, image->source, image->attachment);
        if (!data) return std::unexpected(from_db(data.error()));
        return reduce_screenshot(data->second);
      }();
      if (!job) return std::unexpected(job.error());
      if (!*job) {
        ++images_skipped;
        continue;
      }
      const auto& jpeg = (*job)->jpeg;
      auto sealed = sync_model::seal_image_blob(*in.keys, in.key_version, context, image->label, generation, jpeg);
      if (!sealed) {
        return std::unexpected(AppError::internal("cifratura dello screenshot non riuscita: " + sealed.error().display()));
      }
      const auto out = upload(sealed->id, sealed->envelope);
      using K = BlobUploadOutcome::Kind;
      if (out.kind == K::Stored) {
        bytes += sealed->envelope.size();
        ++images_uploaded;
        fresh[image->label] = {sealed->id, generation, image->label, "attach", 1, 1, sync_model::blob_sha256_hex(jpeg),
                               sealed->envelope.size()};
      } else if (out.kind == K::Failed) {
        return std::unexpected(failed_upload_error(out));
      } else if (out.error == "device_revoked") {
        return std::unexpected(port.device_revoked(out.message));
      } else if (out.error == "quota_exceeded" || out.error == "blob_too_large") {
        // Quota and size stop the remaining images without setting deferred, so the run can still
        // succeed and reports them as skipped. An exhausted upload budget also stops them, but is
        // returned as an error at the end.
        stop = true;
        ++images_skipped;
      } else if (out.error == "upload_budget") {
        deferred = map_publish_refusal(ctx, port, out.error, out.message);
        stop = true;
        ++images_skipped;
      } else {
        return std::unexpected(map_publish_refusal(ctx, port, out.error, out.message));
      }
      progress(ctx, "images", ++done, total, bytes);
    }
  }

  // Documents with a changed part left behind keep every part as published.
  std::set<std::string, std::less<>> held;
  if (deferred) {
    for (const WebPart* part : dirty) {
      // If "trades/A/2024-05/1" was uploaded and "/2" was refused, the stem is held and the new
      // "/1" is left out too, as mixing old and new parts would break the document. When an image
      // caused the stop, all parts are in fresh and nothing is held.
      if (!fresh.contains(part->label)) held.insert(std::string(document_stem(part->label)));
    }
  }
  const auto is_held = [&](std::string_view label) { return held.contains(document_stem(label)); };

  std::set<std::string, std::less<>> build_labels;
  for (const auto& p : build->parts) build_labels.insert(p.label);
  for (const auto& i : build->images) build_labels.insert(i.label);
  std::set<std::string, std::less<>> live = build_labels;
  std::vector<sync_model::ManifestBlob> blobs;
  std::vector<std::string> uploaded_labels;
  // A label with no row is no error: it is a skipped image or a part of a held document that was
  // never published. It simply stays out of the manifest.
  const auto add_stored = [&](std::string_view label) -> std::expected<void, AppError> {
    const auto it = stored.find(label);
    if (it == stored.end()) return {};
    auto entry = manifest_blob_from_row(*it->second);
    if (!entry) return std::unexpected(entry.error());
    blobs.push_back(std::move(*entry));
    return {};
  };
  for (const auto& label : build_labels) {
    const auto f = fresh.find(label);
    if (f != fresh.end() && !is_held(label)) {
      blobs.push_back(f->second);
      uploaded_labels.push_back(label);
    } else if (auto s = add_stored(label); !s) {
      return std::unexpected(s.error());
    }
  }
  // A held document may have published parts that the new build no longer has, for instance a
  // month stored whole and now split in two. They must stay listed, or the old version would lose
  // data.
  for (const auto& [label, row] : stored) {
    if (build_labels.contains(label) || !is_held(label)) continue;
    live.insert(label);
    if (auto s = add_stored(label); !s) return std::unexpected(s.error());
  }
  // The held labels were appended after the sorted build labels, so the order has to be restored.
  std::sort(blobs.begin(), blobs.end(), [](const auto& a, const auto& b) { return a.label < b.label; });
  std::vector<std::string> deleted;
  // A full commit sends replace_all and names no deletions.
  if (!full) {
    for (const auto& [label, row] : stored) {
      if (!live.contains(label)) deleted.push_back(row->blob_id);
    }
  }
  std::uint64_t total_bytes = 0;
  for (const auto& b : blobs) total_bytes += b.size;

  const auto result = [&](bool changed, std::uint64_t gen) {
    PublishTally t;
    t.started = in.started;
    for (const auto& l : uploaded_labels) t.kinds.push_back(fresh.find(l)->second.kind);
    t.uploaded = static_cast<std::uint32_t>(uploaded_labels.size());
    // Covers everything sent, held parts included, whereas uploaded counts only the blobs that
    // enter the manifest.
    t.uploaded_bytes = static_cast<std::int64_t>(bytes);
    t.images_uploaded = images_uploaded;
    t.images_skipped = images_skipped;
    t.deleted = static_cast<std::uint32_t>(deleted.size());
    t.total_blobs = static_cast<std::uint32_t>(blobs.size());
    t.total_bytes = static_cast<std::int64_t>(total_bytes);
    t.phone = in.phone;
    return build_publish_result(t, changed, gen);
  };

  // Nothing would change on the service, so no commit is made and the generation stays. A full
  // republication commits even with no blobs, since it has to replace what is there.
  if (uploaded_labels.empty() && deleted.empty() && !full) {
    if (deferred) return std::unexpected(*deferred);
    return result(false, web_state_snapshot(ctx).generation);
  }

  progress(ctx, "commit", done, total, bytes);
  // Built before the loop because generation may grow there, while the uploaded blobs keep the one
  // they were sealed under. A full commit lists every blob, any other only the new ones.
  std::vector<std::pair<std::string, std::uint64_t>> commit_blobs;
  if (full) {
    for (const auto& b : blobs) commit_blobs.emplace_back(b.id, b.gen);
  } else {
    for (const auto& l : uploaded_labels) commit_blobs.emplace_back(fresh.find(l)->second.id, generation);
  }
  std::uint32_t attempts = 0;
  std::uint64_t committed = 0;
  // Each attempt seals the manifest again, since it carries the generation being asked for.
  for (;;) {
    sync_model::Manifest m;
    m.generation = generation;
    m.adk_version = in.key_version;
    m.publisher = in.publisher;
    m.created_at = core::now_ms();
    m.schemas = sync_model::current_schemas();
    m.blobs = blobs;
    m.accounts = build->accounts;
    auto sealed = sync_model::seal_manifest(*in.keys, context, m);
    if (!sealed) {
      return std::unexpected(AppError::internal("indice della copia web non sigillato: " + sealed.error().display()));
    }
    const std::string body =
        write_commit_body(base, generation, base64url_nopad(*sealed), commit_blobs, deleted, full);
    AttemptResult r = port.post_commit(body);
    if (auto* own = std::get_if<AppError>(&r)) return std::unexpected(*own);
    if (auto* t = std::get_if<TransportFailure>(&r)) return std::unexpected(port.network_error(*t));
    const auto& reply = std::get<ServiceReply>(r);
    if (reply.status >= 200 && reply.status <= 299) {
      auto v = core::json::parse(reply.body);
      const auto gen = v ? u64_member(*v, "generation") : std::nullopt;
      if (!gen) return std::unexpected(port.invalid_response());
      // The generation in the reply is recorded, not the one sent.
      committed = *gen;
      break;
    }
    auto refusal = read_refusal(reply.body);
    if (!refusal) return std::unexpected(AppError(code::kNetwork, port.texts().http_status(reply.status)));
    if (refusal->first == "device_revoked") return std::unexpected(port.device_revoked(refusal->second));
    if (refusal->first != "generation_conflict") {
      return std::unexpected(map_publish_refusal(ctx, port, refusal->first, refusal->second));
    }
    auto now_generation = port.refresh_status();
    if (!now_generation) return std::unexpected(now_generation.error());
    ++attempts;
    // If the service is still at base, nobody else has published and only the number was refused,
    // so a higher one is tried. Three retries make four attempts: from 1700000000 the last asks
    // for 1703000000. If the service has moved, the manifest rests on an outdated base and the run
    // ends.
    if (attempts <= 3 && *now_generation == base) {
      // Comparing with the ceiling less one million keeps the sum from passing it.
      generation = generation >= kMaxGeneration - 1'000'000 ? kMaxGeneration : generation + 1'000'000;
      continue;
    }
    const std::uint64_t tried = generation;
    // Remembering the number tried makes the next run start above it, at 1703000001 or more in
    // that example.
    if (auto s = update_web_state(ctx, [&](core::WebState& st) { st.high_generation = std::max(st.high_generation, tried); });
        !s) {
      return std::unexpected(s.error());
    }
    return std::unexpected(
        AppError::from_coded("web_conflict", "I dati sul web sono stati aggiornati nel frattempo: riprova."));
  }

  std::vector<PublishedPartition> parts;
  parts.reserve(blobs.size());
  for (const auto& b : blobs) parts.push_back(partition_of(b));
  std::vector<db::WebSyncEntry> previous;
  previous.reserve(rows->size());
  for (const auto& r : *rows) previous.push_back(r);
  const std::vector<std::string> live_list(live.begin(), live.end());
  // If saving the rows fails, the state keeps the old generation. It then differs from the
  // service's, and the next run rebuilds the rows from the manifest just committed.
  if (auto s = replace_web_sync_rows(ctx, full, parts, previous, uploaded_labels, core::now_ms(), live_list); !s) {
    return std::unexpected(from_db(s.error()));
  }
  // Saved last, once the rows match the commit. This is the only place here that clears
  // full_republish, so an interrupted full run is repeated.
  if (auto s = update_web_state(ctx, [&](core::WebState& st) {
        st.generation = committed;
        st.high_generation = std::max(st.high_generation, committed);
        st.full_republish = false;
      });
      !s) {
    return std::unexpected(s.error());
  }
  (void)port.refresh_status();
  spdlog::info("{} web copy published generation={} trades={} uploaded={} bytes={} deleted={} replace_all={}", kLog,
               committed, build->trade_count, uploaded_labels.size(), bytes, deleted.size(), full);
  // The commit above stands; the caller still gets the refusal, because part of the data was left
  // behind.
  if (deferred) return std::unexpected(*deferred);
  return result(true, committed);
}

}  // namespace kavro::app::web_sync

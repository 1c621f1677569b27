#include "kavro/connectors/importers/workbook/zip_archive.hpp"

#include <zip.h>

#include <vector>

namespace kavro::connectors::importers::workbook {

struct ZipArchive::Impl {
  zip_t* archive = nullptr;
  const Limits* limits = nullptr;
  std::uint64_t total = 0;
  ~Impl() {
    if (archive != nullptr) zip_discard(archive);
  }
};

ZipArchive::ZipArchive(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ZipArchive::ZipArchive(ZipArchive&&) noexcept = default;
ZipArchive& ZipArchive::operator=(ZipArchive&&) noexcept = default;
ZipArchive::~ZipArchive() = default;

std::expected<ZipArchive, std::string> ZipArchive::open(std::string_view bytes, const Limits& limits) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (source == nullptr) {
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return std::unexpected("archivio ZIP non valido: " + text);
  }
  zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
  if (archive == nullptr) {
    zip_source_free(source);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return std::unexpected("archivio ZIP non valido: " + text);
  }
  zip_error_fini(&error);
  auto impl = std::make_unique<Impl>();
  impl->archive = archive;
  impl->limits = &limits;
  return ZipArchive(std::move(impl));
}

bool ZipArchive::has(std::string_view name) const {
  return zip_name_locate(impl_->archive, std::string(name).c_str(), 0) >= 0;
}

std::optional<std::expected<void, std::string>> ZipArchive::stream(
    std::string_view name, const std::function<bool(std::string_view)>& sink) {
  const std::string entry(name);
  const zip_int64_t index = zip_name_locate(impl_->archive, entry.c_str(), 0);
  if (index < 0) return std::nullopt;
  auto fail = [&](const std::string& why) -> std::optional<std::expected<void, std::string>> {
    return std::unexpected(entry + ": " + why);
  };
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(impl_->archive, static_cast<zip_uint64_t>(index), 0, &st) != 0) {
    return fail(zip_strerror(impl_->archive));
  }
  if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) != 0 && st.encryption_method != ZIP_EM_NONE) {
    return fail("voce cifrata");
  }
  const std::uint64_t compressed = (st.valid & ZIP_STAT_COMP_SIZE) != 0 ? st.comp_size : 0;
  zip_file_t* file = zip_fopen_index(impl_->archive, static_cast<zip_uint64_t>(index), 0);
  if (file == nullptr) return fail(zip_strerror(impl_->archive));
  struct Closer {
    zip_file_t* f;
    ~Closer() { zip_fclose(f); }
  } closer{file};
  const Limits& limits = *impl_->limits;
  std::vector<char> buffer(1 << 16);
  std::uint64_t produced = 0;
  for (;;) {
    const zip_int64_t got = zip_fread(file, buffer.data(), buffer.size());
    if (got < 0) return fail(zip_file_strerror(file));
    if (got == 0) break;
    const auto n = static_cast<std::uint64_t>(got);
    produced += n;
    impl_->total += n;
    if (produced > limits.max_entry_bytes) return fail("voce troppo grande una volta decompressa");
    if (impl_->total > limits.max_total_bytes) return fail("archivio troppo grande una volta decompresso");
    if (produced > limits.ratio_floor_bytes && produced > limits.max_ratio * std::max<std::uint64_t>(compressed, 1)) {
      return fail("rapporto di compressione sospetto");
    }
    if (!sink(std::string_view(buffer.data(), static_cast<std::size_t>(n)))) break;
  }
  return std::expected<void, std::string>();
}

std::optional<std::expected<std::string, std::string>> ZipArchive::read(std::string_view name) {
  std::string out;
  auto result = stream(name, [&](std::string_view chunk) {
    out.append(chunk);
    return true;
  });
  if (!result) return std::nullopt;
  if (!*result) return std::unexpected(result->error());
  return out;
}

std::string resolve_part(std::string_view source, std::string_view target) {
  std::string path;
  if (!target.empty() && target[0] == '/') {
    path = std::string(target.substr(1));
  } else {
    const std::size_t slash = source.rfind('/');
    path = (slash == std::string_view::npos ? std::string() : std::string(source.substr(0, slash + 1))) +
           std::string(target);
  }
  // Normalise "." and ".." segments.
  std::vector<std::string> parts;
  std::size_t pos = 0;
  while (pos <= path.size()) {
    const std::size_t next = std::min(path.find('/', pos), path.size());
    const std::string seg = path.substr(pos, next - pos);
    if (seg == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!seg.empty() && seg != ".") {
      parts.push_back(seg);
    }
    pos = next + 1;
  }
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out.push_back('/');
    out += p;
  }
  return out;
}

}  // namespace kavro::connectors::importers::workbook

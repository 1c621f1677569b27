// Test helper: builds a ZIP archive in memory from (name, contents) entries,
// deflated, through a temporary file.
#pragma once

#include <zip.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace kavro::connectors::importers::testing {

using ZipEntries = std::vector<std::pair<std::string, std::string>>;

// The entry data must stay alive until zip_close, which is when libzip reads it; the caller's
// vector outlives the call, so this holds. Failures abort the process, since without an archive a
// test has nothing to check.
inline std::string make_zip(const ZipEntries& entries, bool stored_only = false) {
  // mkstemp replaces the six X characters in place, so the array has to be writable and path
  // afterwards holds the real name.
  char path[] = "/tmp/kavro-zip-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) std::abort();
  // Only the reserved name is needed from here on; libzip opens the path by itself.
  close(fd);
  int err = 0;
  // mkstemp has left an empty file behind. ZIP_TRUNCATE makes libzip ignore its content and start
  // a new archive.
  zip_t* z = zip_open(path, ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (z == nullptr) std::abort();
  for (const auto& [name, data] : entries) {
    // The final 0 leaves ownership of the buffer with the caller, so libzip does not free memory
    // belonging to a std::string.
    zip_source_t* src = zip_source_buffer(z, data.data(), data.size(), 0);
    // With the overwrite flag a repeated name replaces the earlier entry instead of failing.
    const zip_int64_t index = zip_file_add(z, name.c_str(), src, ZIP_FL_OVERWRITE);
    if (index < 0) std::abort();
    zip_set_file_compression(z, static_cast<zip_uint64_t>(index), stored_only ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 9);
  }
  // The archive is written here, so the file can be read back only after this call succeeds.
  if (zip_close(z) != 0) std::abort();
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::remove(path);
  return bytes;
}

// A minimal XLSX with the given sheets (name, sheet XML body inside <sheetData>).
inline std::string make_xlsx(const std::vector<std::pair<std::string, std::string>>& sheets,
                             const std::string& shared_strings = "", const std::string& styles = "",
                             bool date1904 = false) {
  std::string workbook =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><workbook "
      "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
      "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">";
  // Switches date serials to the 1904 system; without this element a workbook uses 1900.
  if (date1904) workbook += "<workbookPr date1904=\"1\"/>";
  workbook += "<sheets>";
  std::string rels =
      "<?xml version=\"1.0\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  ZipEntries entries;
  // Parts are numbered from 1, and the same number ties together sheet id, relationship id and
  // file name: the first sheet is rId1 in sheet1.xml. Names and bodies go in unescaped, so they
  // must already be valid XML.
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    const std::string n = std::to_string(i + 1);
    workbook += "<sheet name=\"" + sheets[i].first + "\" sheetId=\"" + n + "\" r:id=\"rId" + n + "\"/>";
    rels += "<Relationship Id=\"rId" + n +
            "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
            "Target=\"worksheets/sheet" + n + ".xml\"/>";
    entries.emplace_back("xl/worksheets/sheet" + n + ".xml",
                         "<?xml version=\"1.0\"?><worksheet "
                         "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>" +
                             sheets[i].second + "</sheetData></worksheet>");
  }
  workbook += "</sheets></workbook>";
  // Left out when empty, so a workbook without shared strings has neither the part nor a
  // relationship to it.
  if (!shared_strings.empty()) {
    rels += "<Relationship Id=\"rIdS\" "
            "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings\" "
            "Target=\"sharedStrings.xml\"/>";
    entries.emplace_back("xl/sharedStrings.xml",
                         "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">" +
                             shared_strings + "</sst>");
  }
  // The ids rIdS and rIdT cannot clash with the numbered ids of the sheets.
  if (!styles.empty()) {
    rels += "<Relationship Id=\"rIdT\" "
            "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles\" "
            "Target=\"styles.xml\"/>";
    entries.emplace_back("xl/styles.xml",
                         "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">" +
                             styles + "</styleSheet>");
  }
  rels += "</Relationships>";
  // Added last because both texts are complete only once the sheets and optional parts have been
  // gone through.
  entries.emplace_back("xl/workbook.xml", workbook);
  entries.emplace_back("xl/_rels/workbook.xml.rels", rels);
  return make_zip(entries);
}

}  // namespace kavro::connectors::importers::testing

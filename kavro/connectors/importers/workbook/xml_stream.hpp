// Streaming XML (expat, namespace-aware) for workbook parts. Documents that
// carry a document type declaration are refused, so no entity is ever
// declared or expanded, and nothing outside the archive is loaded.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace kavro::connectors::importers::workbook {

// An element name split into its namespace URI and local name.
struct XmlName {
  std::string_view uri;
  std::string_view local;
};

class XmlHandler {
 public:
  virtual ~XmlHandler() = default;
  // `attrs` is expat's null-terminated list of name, value pairs; names are
  // "uri|local" when prefixed.
  virtual void start(XmlName name, const char** attrs) = 0;
  virtual void end(XmlName name) = 0;
  virtual void text(std::string_view data) = 0;
};

// Value of attribute `local` (in any namespace) or nullptr.
[[nodiscard]] const char* xml_attr(const char** attrs, std::string_view local);

class XmlStream {
 public:
  explicit XmlStream(XmlHandler& handler);
  ~XmlStream();
  XmlStream(const XmlStream&) = delete;
  XmlStream& operator=(const XmlStream&) = delete;

  // Feeds a chunk; false once the document failed (see error()) or was stopped.
  bool feed(std::string_view chunk);
  // Ends the document; an error text when it is not well formed.
  [[nodiscard]] std::expected<void, std::string> finish();
  // Stops parsing from inside a handler; finish() then succeeds.
  void stop();

  [[nodiscard]] const std::string& error() const { return error_; }

 private:
  void fail(std::string why);
  static void on_start(void* self, const char* name, const char** attrs);
  static void on_end(void* self, const char* name);
  static void on_text(void* self, const char* data, int len);
  static void on_doctype(void* self, const char*, const char*, const char*, int);

  XmlHandler& handler_;
  void* parser_;
  std::string error_;
  bool stopped_ = false;
  bool failed_ = false;
};

}  // namespace kavro::connectors::importers::workbook

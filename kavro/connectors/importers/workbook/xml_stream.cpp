#include "kavro/connectors/importers/workbook/xml_stream.hpp"

#include <expat.h>

#include <climits>
#include <cstring>

namespace kavro::connectors::importers::workbook {

namespace {

constexpr char kSeparator = '|';

XmlName split(const char* name) {
  const std::string_view full(name);
  const std::size_t sep = full.rfind(kSeparator);
  if (sep == std::string_view::npos) return {{}, full};
  return {full.substr(0, sep), full.substr(sep + 1)};
}

XML_Parser as_parser(void* p) { return static_cast<XML_Parser>(p); }

}  // namespace

const char* xml_attr(const char** attrs, std::string_view local) {
  for (const char** a = attrs; a[0] != nullptr; a += 2) {
    if (split(a[0]).local == local) return a[1];
  }
  return nullptr;
}

XmlStream::XmlStream(XmlHandler& handler) : handler_(handler) {
  XML_Parser parser = XML_ParserCreateNS(nullptr, kSeparator);
  if (parser == nullptr) std::abort();
  parser_ = parser;
  XML_SetUserData(parser, this);
  XML_SetElementHandler(parser, &XmlStream::on_start, &XmlStream::on_end);
  XML_SetCharacterDataHandler(parser, &XmlStream::on_text);
  XML_SetStartDoctypeDeclHandler(parser, &XmlStream::on_doctype);
  XML_SetParamEntityParsing(parser, XML_PARAM_ENTITY_PARSING_NEVER);
}

XmlStream::~XmlStream() { XML_ParserFree(as_parser(parser_)); }

void XmlStream::fail(std::string why) {
  if (failed_) return;
  failed_ = true;
  error_ = std::move(why);
  XML_StopParser(as_parser(parser_), XML_FALSE);
}

void XmlStream::stop() {
  if (stopped_ || failed_) return;
  stopped_ = true;
  XML_StopParser(as_parser(parser_), XML_FALSE);
}

void XmlStream::on_start(void* self, const char* name, const char** attrs) {
  auto* s = static_cast<XmlStream*>(self);
  s->handler_.start(split(name), attrs);
}

void XmlStream::on_end(void* self, const char* name) {
  auto* s = static_cast<XmlStream*>(self);
  s->handler_.end(split(name));
}

void XmlStream::on_text(void* self, const char* data, int len) {
  auto* s = static_cast<XmlStream*>(self);
  s->handler_.text(std::string_view(data, static_cast<std::size_t>(len)));
}

void XmlStream::on_doctype(void* self, const char*, const char*, const char*, int) {
  static_cast<XmlStream*>(self)->fail("XML con dichiarazione DOCTYPE non ammesso");
}

bool XmlStream::feed(std::string_view chunk) {
  if (stopped_ || failed_) return false;
  while (!chunk.empty()) {
    const std::size_t n = std::min<std::size_t>(chunk.size(), INT_MAX / 2);
    if (XML_Parse(as_parser(parser_), chunk.data(), static_cast<int>(n), XML_FALSE) != XML_STATUS_OK) {
      if (!stopped_ && !failed_) {
        fail(std::string("XML non valido: ") + XML_ErrorString(XML_GetErrorCode(as_parser(parser_))));
      }
      return false;
    }
    chunk.remove_prefix(n);
  }
  return true;
}

std::expected<void, std::string> XmlStream::finish() {
  if (failed_) return std::unexpected(error_);
  if (stopped_) return {};
  if (XML_Parse(as_parser(parser_), "", 0, XML_TRUE) != XML_STATUS_OK) {
    if (failed_) return std::unexpected(error_);
    if (stopped_) return {};
    return std::unexpected(std::string("XML non valido: ") +
                           XML_ErrorString(XML_GetErrorCode(as_parser(parser_))));
  }
  return {};
}

}  // namespace kavro::connectors::importers::workbook

// ReadError: the error of the statement readers. It carries the two kinds of
// connector error the readers can raise (an unreadable or unexpected file, and
// unusable configuration) with the Italian texts users see. The connector
// error type of the connector framework takes it over by kind and message.
#pragma once

#include <string>
#include <utility>

namespace kavro::connectors::importers {

struct ReadError {
  enum class Kind { UnexpectedResponse, Config };

  Kind kind;
  std::string message;

  static ReadError unexpected_response(std::string message) {
    return {Kind::UnexpectedResponse, std::move(message)};
  }
  static ReadError config(std::string message) { return {Kind::Config, std::move(message)}; }

  // "risposta inattesa dal provider: {}" or "configurazione: {}".
  [[nodiscard]] std::string display() const {
    switch (kind) {
      case Kind::UnexpectedResponse:
        return "risposta inattesa dal provider: " + message;
      case Kind::Config:
        return "configurazione: " + message;
    }
    return message;
  }

  friend bool operator==(const ReadError&, const ReadError&) = default;
};

}  // namespace kavro::connectors::importers

#pragma once
#include <QString>
#include <optional>

namespace vantor {

// The broker the station publishes to, from
// mqtt://[user[:password]@]host[:port] or mqtts://... (TLS). The user and
// the password are percent-decoded; an IPv6 address goes in brackets.
struct MqttUrl {
  bool Tls = false;
  QString Host;  // without the brackets of an IPv6 address
  int Port = 1883;
  QString User;  // empty: no login
  QString Password;
  bool HasPassword = false;  // "user:@host" logs in with an empty one

  static constexpr int PlainPort = 1883;
  static constexpr int TlsPort = 8883;

  // The URL for logs, errors and pages: the password stands as ***, so
  // mqtt://user:***@host:1883; the port is always written.
  QString Redacted() const;
  // host:port, [::1]:port for IPv6.
  QString Address() const;
};

// Nothing when the text is no such URL; `error` then says why in a few
// words and never repeats the text (it may hold a password).
std::optional<MqttUrl> ParseMqttUrl(const QString& text, QString* error);

// The same decoding as the URL's user part, for other callers: nothing when
// a % is not followed by two hex digits or the bytes are no UTF-8.
std::optional<QString> PercentDecode(const QString& text);

}  // namespace vantor

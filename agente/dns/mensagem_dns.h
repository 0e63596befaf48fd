// The DNS wire format as the proxy needs it: the 12-byte header, the first question, the
// SERVFAIL built from a query, and the 2-byte length framing of DNS over TCP.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tessora {

/// The size of the DNS header; shorter messages are never answered.
inline constexpr size_t tamanhoCabecalhoDNS = 12;

/// The SERVFAIL answer to a message of at least 12 bytes: its header and first question.
std::string servfail(std::string_view q);

/// The offset just past the first question of a message, or -1 when there is none that is usable.
int64_t fimPergunta(std::string_view m);

/// Splits a TCP byte stream into DNS messages, each behind its 2-byte big-endian length.
class LeitorQuadros {
 public:
  /// Appends bytes read from the stream.
  void receber(std::string_view bytes);
  /// The next whole message, taken out of the stream, or nothing while it is incomplete.
  std::optional<std::string> proximo();
  /// Bytes received and not yet taken.
  size_t pendentes() const { return buf_.size() - ini_; }

 private:
  std::string buf_;
  size_t ini_ = 0;
};

/// A message with its 2-byte length prefix, for one write; nothing when it is over 65535 bytes.
std::optional<std::string> enquadrar(std::string_view mensagem);

}  // namespace tessora

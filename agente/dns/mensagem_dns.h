// The DNS wire format as the proxy and the cache need it: the 12-byte header, names, the first
// question, the answer records' TTLs, the SERVFAIL built from a query, and the 2-byte length
// framing of DNS over TCP.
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
/// The NXDOMAIN answer to a message of at least 12 bytes, made the same way.
std::string nxdomain(std::string_view q);
/// The first question's name in lower-case dotted form ("www.exemplo.test", "" for the root), or
/// nothing when there is no usable question.
std::optional<std::string> nomePergunta(std::string_view m);

/// The byte, 16-bit and 32-bit big-endian numbers at offset `i`; the caller checks the bounds.
inline uint8_t byteEm(std::string_view m, size_t i) {
  return static_cast<uint8_t>(m[i]);
}
inline uint16_t u16Em(std::string_view m, size_t i) {
  return static_cast<uint16_t>(byteEm(m, i) << 8 | byteEm(m, i + 1));
}
inline uint32_t u32Em(std::string_view m, size_t i) {
  return static_cast<uint32_t>(u16Em(m, i)) << 16 | u16Em(m, i + 2);
}

/// The offset just past the first question of a message, or nothing when there is none that is
/// usable.
std::optional<size_t> fimPergunta(std::string_view m);

/// Seconds to keep an answer: the smallest TTL of its answer records; 0 means not to keep it.
int64_t menorTTL(std::string_view m);

/// Where a name ends.
struct FimNome {
  size_t pos = 0;   ///< the offset just past the name
  bool ok = false;  ///< false when the name runs past the end of the message
};

/// Skips the domain name that starts at `pos`; a compression pointer ends the name unfollowed.
FimNome pularNome(std::string_view m, size_t pos);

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

// The DNS answer cache: positive answers kept for their smallest TTL, at most 60 seconds, keyed by
// the first question without letter case, at most 2000 entries.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "plataforma.h"

namespace tessora {

/// The cache's capacity in entries.
inline constexpr int64_t capacidadeCache = 2000;
/// The longest an answer is kept, whatever its TTLs say.
inline constexpr int64_t ttlMaximoCache = 60;

/// One cached answer.
struct itemCache {
  std::string resp;                              ///< the whole answer, a private copy
  std::chrono::steady_clock::time_point expira;  ///< served up to and including this moment
};

/// The answer cache; safe for concurrent use.
class cacheDNS {
 public:
  /// An empty cache whose expiry times come from `relogio`'s monotonic clock.
  explicit cacheDNS(Relogio& relogio);
  cacheDNS(const cacheDNS&) = delete;
  cacheDNS& operator=(const cacheDNS&) = delete;

  /// A copy of the cached answer for the query, carrying the query's identifier, or nothing.
  std::optional<std::string> pegar(std::string_view q);
  /// Offers the answer `r` to query `q`; only positive answers with a usable question are kept.
  void guardar(std::string_view q, std::string_view r);
  /// The number of entries, expired ones included.
  size_t tamanho() const;

 private:
  void despejarUma();  // with mu held

  mutable std::mutex mu;
  int64_t max = capacidadeCache;
  std::unordered_map<std::string, itemCache> itens;
  Relogio& relogio_;
  uint64_t sorteio_ = 0x9E3779B97F4A7C15;  // picks the entry evicted; guarded by mu
};

/// An empty cache with room for 2000 entries.
std::unique_ptr<cacheDNS> novoCache(Relogio& relogio = relogioSistema());

/// The key of a query: its first question (name, QTYPE, QCLASS) with the name's letters lowered,
/// or empty text when the query has no usable question.
std::string chave(std::string_view q);

}  // namespace tessora

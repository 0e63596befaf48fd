// SERVFAIL on any message of 12 bytes or more: the header fixed by its rules and, when the
// question scan succeeds, the question copied byte for byte; nothing else.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "mensagem_dns.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t tamanho) {
  if (tamanho < 12) return 0;
  const std::string_view q(reinterpret_cast<const char*>(dados), tamanho);
  const std::string r = tessora::servfail(q);
  const size_t n = tessora::fimPergunta(q).value_or(12);
  const auto b = [&](size_t i) { return static_cast<uint8_t>(r[i]); };
  if (r.size() != n) std::abort();
  if (b(0) != dados[0] || b(1) != dados[1]) std::abort();  // the query's identifier
  if (b(2) != ((dados[2] & 0x79) | 0x80) || b(3) != 0x82) std::abort();
  // QDCOUNT stays as the query had it when the question is kept, and is 0 otherwise.
  const bool comPergunta = n > 12;
  if (comPergunta ? (b(4) != dados[4] || b(5) != dados[5]) : (b(4) | b(5)) != 0) std::abort();
  for (size_t i = 6; i < 12; ++i) {
    if (b(i) != 0) std::abort();
  }
  if (std::memcmp(r.data() + 12, dados + 12, n - 12) != 0) std::abort();
  return 0;
}

// The TTL scan and the name skip on any bytes, checked against a plain reading of the records.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "cache_dns.h"
#include "mensagem_dns.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t tamanho) {
  const std::string_view m(reinterpret_cast<const char*>(dados), tamanho);

  // pularNome from every offset: past the start, and never more than 2 bytes past the end.
  for (size_t pos = 0; pos < tamanho && pos < 64; ++pos) {
    const tessora::FimNome f = tessora::pularNome(m, pos);
    if (f.ok && (f.pos <= pos || f.pos > tamanho + 1)) std::abort();
    if (!f.ok && f.pos != 0) std::abort();
  }

  const int64_t t = tessora::menorTTL(m);
  if (t < 0 || t > int64_t{0xFFFFFFFF}) std::abort();
  if (t == 0) return 0;
  // A positive result needs a NOERROR answer with records and a usable question...
  if (tamanho < 12 || (dados[3] & 0x0F) != 0 || (dados[6] | dados[7]) == 0) std::abort();
  const std::optional<size_t> e = tessora::fimPergunta(m);
  if (!e) std::abort();
  // ...and is the smallest TTL of exactly ANCOUNT records whose fixed parts all lie inside.
  size_t pos = *e;
  int64_t menor = -1;
  for (size_t i = 0; i < (size_t{dados[6]} << 8 | dados[7]); ++i) {
    const tessora::FimNome f = tessora::pularNome(m, pos);
    if (!f.ok || f.pos + 10 > tamanho) std::abort();
    const size_t p = f.pos;
    const int64_t ttl = int64_t{dados[p + 4]} << 24 | int64_t{dados[p + 5]} << 16 |
                        int64_t{dados[p + 6]} << 8 | dados[p + 7];
    if (menor < 0 || ttl < menor) menor = ttl;
    pos = p + 10 + (size_t{dados[p + 8]} << 8 | dados[p + 9]);
  }
  if (menor != t) std::abort();
  return 0;
}

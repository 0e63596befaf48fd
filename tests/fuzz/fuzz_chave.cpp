// The cache key and a store and lookup with it, on any query and answer: the key is empty exactly
// when the question is unusable; the ASCII letter case of the name never changes it, while QTYPE
// and QCLASS count byte for byte; what a lookup serves is the stored answer with the query's
// identifier.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "cache_dns.h"
#include "mensagem_dns.h"
#include "relogio_falso.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t tamanho) {
  if (tamanho < 2) return 0;
  // The first two bytes split the rest into query and answer.
  const size_t corte = (size_t{dados[0]} << 8 | dados[1]) % (tamanho - 1);
  const std::string_view resto(reinterpret_cast<const char*>(dados + 2), tamanho - 2);
  const std::string q(resto.substr(0, corte));
  const std::string r(resto.substr(corte));

  const std::string k = tessora::chave(q);
  const std::optional<size_t> fim = tessora::fimPergunta(q);
  if (k.empty() != !fim) std::abort();

  // The name's letters in the other case; QTYPE, QCLASS and what follows the question unchanged.
  std::string invertida = q;
  const size_t fimNome = fim ? *fim - 4 : invertida.size();
  for (size_t i = 12; i < fimNome; ++i) {
    char& c = invertida[i];
    if (c >= 'a' && c <= 'z')
      c = static_cast<char>(c - 0x20);
    else if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c + 0x20);
  }
  if (tessora::chave(invertida) != k) std::abort();
  if (fim) {
    // Another QTYPE or QCLASS is another key.
    std::string outroTipo = q;
    outroTipo[*fim - 3] ^= 0x20;
    if (tessora::chave(outroTipo) == k) std::abort();
  }

  tessora::teste::RelogioFalso relogio;
  auto cache = tessora::novoCache(relogio);
  cache->guardar(q, r);
  const auto servida = cache->pegar(invertida);
  const bool guardou = !k.empty() && tessora::menorTTL(r) > 0;
  if (servida.has_value() != guardou) std::abort();
  if (servida) {
    if (servida->size() != r.size() || servida->compare(0, 2, q, 0, 2) != 0 ||
        servida->compare(2, std::string::npos, r, 2) != 0) {
      std::abort();
    }
  }
  return 0;
}

// The question scan on any bytes: nothing, or an offset past a plain name and its type and class
// that lies inside the message.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "mensagem_dns.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t tamanho) {
  const std::string_view m(reinterpret_cast<const char*>(dados), tamanho);
  const std::optional<size_t> fim = tessora::fimPergunta(m);
  if (!fim) return 0;
  const size_t e = *fim;
  // The smallest question is the root name (1 byte), QTYPE and QCLASS.
  if (e < 17 || e > tamanho) std::abort();
  if (dados[4] == 0 && dados[5] == 0) std::abort();
  // Walk the labels again: each length byte below 64, the name's zero byte right before the
  // 4 bytes of type and class.
  size_t pos = 12;
  while (dados[pos] != 0) {
    if (dados[pos] >= 64) std::abort();
    pos += size_t{dados[pos]} + 1;
  }
  if (pos + 5 != e) std::abort();
  return 0;
}

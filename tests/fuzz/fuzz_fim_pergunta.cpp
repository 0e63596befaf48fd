// The question scan on any bytes: -1, or an offset past a plain name and its type and class that
// lies inside the message.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "mensagem_dns.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t tamanho) {
  const std::string_view m(reinterpret_cast<const char*>(dados), tamanho);
  const int64_t e = tessora::fimPergunta(m);
  if (e == -1) return 0;
  // The smallest question is the root name (1 byte), QTYPE and QCLASS.
  if (e < 17 || static_cast<size_t>(e) > tamanho) std::abort();
  if (dados[4] == 0 && dados[5] == 0) std::abort();
  // Walk the labels again: each length byte below 64, the name's zero byte right before the
  // 4 bytes of type and class.
  size_t pos = 12;
  while (dados[pos] != 0) {
    if (dados[pos] >= 64) std::abort();
    pos += size_t{dados[pos]} + 1;
  }
  if (pos + 5 != static_cast<size_t>(e)) std::abort();
  return 0;
}

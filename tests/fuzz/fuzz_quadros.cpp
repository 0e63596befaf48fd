// The TCP framing on any byte stream cut into any pieces: the messages taken out, each put back
// behind its length, give the stream again, whatever the cuts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "mensagem_dns.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t tamanho) {
  if (tamanho < 1) return 0;
  const size_t passo = size_t{dados[0]} + 1;  // the first byte picks the size of the pieces
  const std::string_view fluxo(reinterpret_cast<const char*>(dados + 1), tamanho - 1);

  tessora::LeitorQuadros leitor;
  std::string refeito;
  for (size_t i = 0; i < fluxo.size(); i += passo) {
    leitor.receber(fluxo.substr(i, passo));
    while (auto m = leitor.proximo()) {
      const auto quadro = tessora::enquadrar(*m);
      if (!quadro) std::abort();  // a length prefix never announces more than 65535 bytes
      refeito += *quadro;
    }
  }
  if (refeito.size() + leitor.pendentes() != fluxo.size()) std::abort();
  if (fluxo.compare(0, refeito.size(), refeito) != 0) std::abort();
  // What is left is the start of one incomplete message.
  const size_t resto = leitor.pendentes();
  if (resto >= 2) {
    const size_t l = size_t{static_cast<uint8_t>(fluxo[refeito.size()])} << 8 |
                     static_cast<uint8_t>(fluxo[refeito.size() + 1]);
    if (resto >= 2 + l) std::abort();
  }
  return 0;
}

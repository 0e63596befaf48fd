#include "adaptadores.h"

#include <algorithm>

#include "texto.h"

namespace tessora {

std::optional<EnderecoIP> decodificarEnderecoSocket(const EnderecoSocketBruto& endereco) {
  const uint8_t* p = endereco.lpSockaddr;
  if (p == nullptr || endereco.iSockaddrLength < 16) return std::nullopt;
  // The family is the first 16-bit field, little-endian as on every Windows machine.
  const auto familia = static_cast<uint16_t>(p[0] | (p[1] << 8));
  EnderecoIP ip;
  if (familia == familiaIPv4) {
    std::copy(p + 4, p + 8, ip.bytes.begin());  // sin_addr
    ip.tamanho = 4;
    return ip;
  }
  if (endereco.iSockaddrLength >= 28 && familia == familiaIPv6) {
    std::copy(p + 8, p + 24, ip.bytes.begin());  // sin6_addr
    ip.tamanho = 16;
    return ip;
  }
  return std::nullopt;
}

bool ipv4Mapeado(const EnderecoIP& endereco) {
  if (endereco.tamanho != 16) return false;
  for (size_t i = 0; i < 10; ++i) {
    if (endereco.bytes[i] != 0) return false;
  }
  return endereco.bytes[10] == 0xFF && endereco.bytes[11] == 0xFF;
}

std::optional<adaptador> adaptadorDe(const AdaptadorBruto& entrada) {
  if (entrada.OperStatus != operStatusAtivo) return std::nullopt;
  if (entrada.IfType == ifTypeLoopback || entrada.IfType == ifTypeTunel) return std::nullopt;
  adaptador a;
  if (entrada.AdapterName) a.GUID = *entrada.AdapterName;
  if (entrada.FriendlyName) a.Nome = utf8DeUtf16(*entrada.FriendlyName);
  if (entrada.DnsSuffix) a.sufixoDNS = utf8DeUtf16(*entrada.DnsSuffix);
  for (const EnderecoSocketBruto& s : entrada.dnsServer) {
    if (auto ip = decodificarEnderecoSocket(s)) a.DNS.push_back(*ip);
  }
  for (const EnderecoSocketBruto& s : entrada.unicast) {
    auto ip = decodificarEnderecoSocket(s);
    if (ip && ip->tamanho == 16 && !ipv4Mapeado(*ip)) {
      a.TemIPv6 = true;
      break;
    }
  }
  return a;
}

Resultado<std::vector<adaptador>> listarAdaptadoresDe(FonteAdaptadores& fonte) {
  uint32_t tamanho = tamanhoBufferAdaptadores;
  bool preenchido = false;
  for (int i = 0; i < tentativasAdaptadores && !preenchido; ++i) {
    const uint32_t codigo = fonte.chamar(tamanho);
    if (codigo == 0) {
      preenchido = true;
    } else if (codigo != codigoBufferPequeno) {
      return fonte.erro(codigo);
    }
  }
  std::vector<adaptador> lista;
  // After three overflows in a row the size kept growing; the last buffer holds no entry, and the
  // next pass simply tries again.
  if (!preenchido) return lista;
  for (const AdaptadorBruto& entrada : fonte.entradas()) {
    if (auto a = adaptadorDe(entrada)) lista.push_back(std::move(*a));
  }
  return lista;
}

}  // namespace tessora

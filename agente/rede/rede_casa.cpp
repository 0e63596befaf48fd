#include "rede_casa.h"

#include <algorithm>
#include <array>
#include <optional>

#include "config.h"
#include "rede.h"
#include "texto.h"

namespace tessora {

namespace {

// The four octets of a dotted-decimal IPv4 address, or nothing.
std::optional<std::array<int, 4>> octetos(std::string_view texto) {
  std::array<int, 4> o{};
  size_t i = 0;
  for (int n = 0; n < 4; ++n) {
    if (n > 0) {
      if (i >= texto.size() || texto[i] != '.') return std::nullopt;
      ++i;
    }
    const size_t inicio = i;
    int v = 0;
    while (i < texto.size() && texto[i] >= '0' && texto[i] <= '9' && i - inicio < 3) {
      v = v * 10 + (texto[i] - '0');
      ++i;
    }
    if (i == inicio || v > 255) return std::nullopt;
    o[static_cast<size_t>(n)] = v;
  }
  if (i != texto.size()) return std::nullopt;
  return o;
}

// A server the proxy may ask: an IPv4 address that is neither this computer nor the service.
bool servidorDaRede(std::string_view texto) {
  const auto o = octetos(texto);
  if (!o || (*o)[0] == 127 || (*o)[0] == 0) return false;
  return texto != ipServico;
}

std::vector<std::string> servidoresDoAdaptador(const adaptador& a,
                                               const std::map<std::string, std::string>& originais,
                                               Registro& registro) {
  // Recorded static servers are what the user set; an empty record means the adapter was on DHCP.
  if (auto o = originais.find(a.GUID); o != originais.end() && !o->second.empty()) {
    return separarEnderecos(o->second);
  }
  auto chave =
      registro.abrirChave(std::string(chaveInterfacesTcpip) + a.GUID, acessoConsultarValor);
  if (!chave.ok()) return {};
  auto valor = (*chave)->ler(std::string(valorDhcpNameServer));
  if (!valor) return {};
  auto texto = lerTextoRegistro(*valor);
  if (!texto) return {};
  return separarEnderecos(*texto);
}

void juntarSemRepetir(std::vector<std::string>& lista, std::string item) {
  if (std::find(lista.begin(), lista.end(), item) == lista.end()) lista.push_back(std::move(item));
}

}  // namespace

RedeLocal redeLocalDe(const std::vector<adaptador>& adaptadores,
                      const std::map<std::string, std::string>& originais, Registro& registro) {
  RedeLocal rede;
  for (const adaptador& a : adaptadores) {
    if (std::string s = nomeNormalizado(a.sufixoDNS); !s.empty()) {
      juntarSemRepetir(rede.sufixos, std::move(s));
    }
    for (const std::string& s : servidoresDoAdaptador(a, originais, registro)) {
      if (servidorDaRede(s)) juntarSemRepetir(rede.servidores, s + ":53");
    }
  }
  return rede;
}

}  // namespace tessora

#include "rede.h"

#include <map>
#include <mutex>
#include <optional>
#include <tuple>

#include "adaptadores.h"
#include "config.h"

namespace tessora {

namespace {

constexpr std::string_view prefixoSiteLocal = "fec0:0:0:ffff";
constexpr std::string_view enderecoLocalIPv4 = "127.0.0.1";
constexpr std::string_view enderecoLocalIPv6 = "::1";

void anexarHex(std::string& s, unsigned grupo) {
  static constexpr char digitos[] = "0123456789abcdef";
  bool escreveu = false;
  for (int desloc = 12; desloc >= 0; desloc -= 4) {
    const unsigned d = (grupo >> desloc) & 0xF;
    if (d != 0 || escreveu || desloc == 0) {
      s += digitos[d];
      escreveu = true;
    }
  }
}

void anexarDecimalPontuado(std::string& s, const uint8_t* b) {
  for (int i = 0; i < 4; ++i) {
    if (i > 0) s += '.';
    s += std::to_string(b[i]);
  }
}

}  // namespace

std::vector<std::string> separarEnderecos(std::string_view texto) {
  std::vector<std::string> partes;
  size_t inicio = 0;
  for (size_t i = 0; i <= texto.size(); ++i) {
    if (i == texto.size() || texto[i] == ',' || texto[i] == ' ') {
      if (i > inicio) partes.emplace_back(texto.substr(inicio, i - inicio));
      inicio = i + 1;
    }
  }
  return partes;
}

std::string_view textoModo(Modo modo) {
  return modo == Modo::direto ? "direto" : "local";
}

std::string textoEndereco(const EnderecoIP& endereco) {
  std::string s;
  if (endereco.tamanho == 4) {
    anexarDecimalPontuado(s, endereco.bytes.data());
    return s;
  }
  if (ipv4Mapeado(endereco)) {
    anexarDecimalPontuado(s, endereco.bytes.data() + 12);
    return s;
  }
  unsigned grupos[8];
  for (size_t i = 0; i < 8; ++i) {
    grupos[i] = (static_cast<unsigned>(endereco.bytes[2 * i]) << 8) | endereco.bytes[2 * i + 1];
  }
  // The longest run of two or more zero groups becomes "::"; the first one wins a tie.
  int inicioRun = -1, tamRun = 0;
  for (int i = 0; i < 8;) {
    if (grupos[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && grupos[j] == 0)
      ++j;
    if (j - i >= 2 && j - i > tamRun) {
      inicioRun = i;
      tamRun = j - i;
    }
    i = j;
  }
  for (int i = 0; i < 8; ++i) {
    if (i == inicioRun) {
      s += "::";
      i += tamRun - 1;
      continue;
    }
    if (i > 0 && s.back() != ':') s += ':';
    anexarHex(s, grupos[i]);
  }
  return s;
}

bool servidorAceito(std::string_view texto, Modo modo, bool ipv6Local) {
  if (texto.starts_with(prefixoSiteLocal)) return true;
  if (modo == Modo::local) {
    return texto == enderecoLocalIPv4 || (ipv6Local && texto == enderecoLocalIPv6);
  }
  return texto == ipServico;
}

namespace {

// Which family of an adapter's DNS servers is wrong. An adapter with no server at all counts as
// wrong in IPv4, the family the service always sets.
struct FamiliasErradas {
  bool ipv4 = false;
  bool ipv6 = false;
};

FamiliasErradas familiasErradas(const adaptador& a, Modo modo, bool ipv6Local) {
  FamiliasErradas f;
  f.ipv4 = a.DNS.empty();
  for (const EnderecoIP& e : a.DNS) {
    if (servidorAceito(textoEndereco(e), modo, ipv6Local)) continue;
    (e.tamanho == 4 || ipv4Mapeado(e) ? f.ipv4 : f.ipv6) = true;
  }
  return f;
}

}  // namespace

bool dnsCorreto(const adaptador& a, Modo modo, bool ipv6Local) {
  const FamiliasErradas f = familiasErradas(a, modo, ipv6Local);
  return !f.ipv4 && !f.ipv6;
}

DNSAdaptadores::DNSAdaptadores(ListaAdaptadores& adaptadores, ExecutorComandos& executor,
                               Registro& registro, ArmazemEstado& estado)
    : adaptadores_(adaptadores), executor_(executor), registro_(registro), estado_(estado) {}

std::string DNSAdaptadores::dnsOriginalIPv4(const std::string& guid) {
  auto chave = registro_.abrirChave(std::string(chaveInterfacesTcpip) + guid, acessoConsultarValor);
  if (!chave.ok()) return {};
  std::string texto;
  if (auto valor = (*chave)->ler("NameServer")) {
    if (auto t = lerTextoRegistro(*valor)) texto = std::move(*t);
  }
  // A server list that already names the service is the agent's own doing (an earlier
  // installation): restoring it would leave the adapter pointing at nothing.
  if (texto.find(enderecoLocalIPv4) != std::string::npos ||
      texto.find(ipServico) != std::string::npos) {
    return {};
  }
  return texto;
}

ResultadoGarantir DNSAdaptadores::GarantirDNS(Modo modo, bool ipv6Local) {
  std::shared_lock passo(muPassos_);
  // Once restoring has begun the adapters are the restore's: a pass reports DNS as not in force,
  // which is the truth from then on.
  if (restaurando_) return {0, false, {}};
  auto lista = adaptadores_.listarAdaptadores();
  if (!lista.ok()) return {0, false, {}};

  ResultadoGarantir r;
  for (const adaptador& a : *lista)
    r.adaptadores.push_back(a.GUID);
  const std::string alvo(modo == Modo::direto ? ipServico : enderecoLocalIPv4);
  for (const adaptador& a : *lista) {
    const FamiliasErradas errado = familiasErradas(a, modo, ipv6Local);
    if (!errado.ipv4 && !errado.ipv6) continue;
    if (restaurando_) {
      r.ok = false;
      break;
    }
    // "::1" only while the proxy answers there: a program that holds [::1]:53 before the service
    // would otherwise answer every adapter's IPv6 queries unfiltered. Without it (and in direct
    // mode) the IPv6 servers are cleared, so neither it nor the router's server is asked.
    const bool apontarIPv6 = modo == Modo::local && ipv6Local && a.TemIPv6;
    if (!errado.ipv4) {
      if (apontarIPv6) {
        forcarIPv6Local(a.Nome);
      } else {
        limparIPv6(a.Nome);
      }
      ++r.alterados;
      continue;
    }
    if (!estado_.LerEstado().Originais.count(a.GUID)) {
      std::string original = dnsOriginalIPv4(a.GUID);
      // Tested again under the state's lock: of two overlapping passes, the first record stands.
      // A failed write leaves the entry in memory, so the adapter is changed all the same.
      std::ignore =
          estado_.AlterarEstado([&](Estado& e) { e.Originais.try_emplace(a.GUID, original); });
    }
    const Erro erroIPv4 =
        netshComErro({"interface", "ipv4", "set", "dnsservers", "name=" + a.Nome, "source=static",
                      "address=" + alvo, "register=none", "validate=no"});
    if (apontarIPv6) {
      forcarIPv6Local(a.Nome);
    } else if (errado.ipv6) {
      limparIPv6(a.Nome);
    }
    if (!erroIPv4.ok()) r.ok = false;
    ++r.alterados;
  }
  if (r.alterados > 0) limparCacheDNS();
  return r;
}

std::optional<RedeLocal> DNSAdaptadores::redeLocal() {
  auto lista = adaptadores_.listarAdaptadores();
  if (!lista.ok()) return std::nullopt;
  return redeLocalDe(*lista, estado_.LerEstado().Originais, registro_);
}

std::vector<RestauroRegistro> DNSAdaptadores::RestaurarDNS() {
  restaurando_ = true;
  std::unique_lock exclusivo(muPassos_);

  Estado copia = estado_.LerEstado();
  std::vector<adaptador> lista;
  if (auto r = adaptadores_.listarAdaptadores(); r.ok()) lista = std::move(*r);
  std::map<std::string, std::string> nomes;
  for (const adaptador& a : lista) {
    nomes.emplace(a.GUID, a.Nome);
    copia.Originais.try_emplace(a.GUID);  // never recorded: back to DHCP
  }
  std::vector<RestauroRegistro> peloRegistro;
  for (const auto& [guid, gravado] : copia.Originais) {
    const std::vector<std::string> enderecos = separarEnderecos(gravado);
    auto n = nomes.find(guid);
    if (n == nomes.end()) {
      // Down or unplugged now: netsh cannot name it, and it would come back pointing at a
      // loopback address that no longer answers.
      if (auto r = restaurarNoRegistro(guid, enderecos); r) peloRegistro.push_back(std::move(*r));
      continue;
    }
    const std::string nome = "name=" + n->second;
    if (enderecos.empty()) {
      netsh({"interface", "ipv4", "set", "dnsservers", nome, "source=dhcp"});
    } else {
      netsh({"interface", "ipv4", "set", "dnsservers", nome, "source=static",
             "address=" + enderecos[0], "register=primary", "validate=no"});
      for (size_t i = 1; i < enderecos.size(); ++i) {
        netsh({"interface", "ipv4", "add", "dnsservers", nome, "address=" + enderecos[i],
               "validate=no"});
      }
    }
    netsh({"interface", "ipv6", "set", "dnsservers", nome, "source=dhcp"});
  }
  limparCacheDNS();
  return peloRegistro;
}

std::optional<RestauroRegistro> DNSAdaptadores::restaurarNoRegistro(
    const std::string& guid, const std::vector<std::string>& enderecos) {
  std::string servidores;
  for (const std::string& e : enderecos)
    servidores += (servidores.empty() ? "" : ",") + e;
  // Only an interface that Windows still knows: its key is never created here.
  auto ipv4 = registro_.abrirChave(std::string(chaveInterfacesTcpip) + guid, acessoDefinirValor);
  if (!ipv4.ok() || !(*ipv4)->escrever("NameServer", valorTexto(servidores)).ok()) {
    return std::nullopt;
  }
  // IPv6 back to DHCP, as for a listed adapter.
  if (auto ipv6 =
          registro_.abrirChave(std::string(chaveInterfacesTcpip6) + guid, acessoDefinirValor);
      ipv6.ok()) {
    std::ignore = (*ipv6)->escrever("NameServer", valorTexto(""));
  }
  return RestauroRegistro{guid, servidores};
}

Erro DNSAdaptadores::netshComErro(const std::vector<std::string>& argumentos) {
  return executor_.executarOculto("netsh", argumentos);
}

void DNSAdaptadores::netsh(const std::vector<std::string>& argumentos) {
  std::ignore = netshComErro(argumentos);
}

void DNSAdaptadores::forcarIPv6Local(const std::string& nome) {
  netsh({"interface", "ipv6", "set", "dnsservers", "name=" + nome, "source=static",
         "address=" + std::string(enderecoLocalIPv6), "register=none", "validate=no"});
}

void DNSAdaptadores::limparIPv6(const std::string& nome) {
  netsh({"interface", "ipv6", "set", "dnsservers", "name=" + nome, "source=static", "address=none",
         "register=none", "validate=no"});
}

void DNSAdaptadores::limparCacheDNS() {
  std::ignore = executor_.executarOculto("ipconfig", {"/flushdns"});
}

}  // namespace tessora

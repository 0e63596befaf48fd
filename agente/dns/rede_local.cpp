#include "rede_local.h"

#include <array>
#include <cstdint>
#include <optional>

#include "mensagem_dns.h"

namespace tessora {

namespace {

// Names that only a home network's own server answers: RFC 8375's home.arpa, the internal TLD
// set aside for private use, and the suffixes home routers hand out by habit.
constexpr std::array<std::string_view, 5> zonasCasa = {"lan", "home.arpa", "home", "internal",
                                                       "localdomain"};

// The reverse zones of the private and link-local ranges: 10/8, 172.16/12, 192.168/16,
// 169.254/16, fc00::/7, fe80::/10. 100.64/10 is left out: it is the carrier's shared space (RFC
// 6598), whose names the home router does not hold.
constexpr std::array<std::string_view, 25> zonasReversas = {
    "10.in-addr.arpa",     "16.172.in-addr.arpa",  "17.172.in-addr.arpa",  "18.172.in-addr.arpa",
    "19.172.in-addr.arpa", "20.172.in-addr.arpa",  "21.172.in-addr.arpa",  "22.172.in-addr.arpa",
    "23.172.in-addr.arpa", "24.172.in-addr.arpa",  "25.172.in-addr.arpa",  "26.172.in-addr.arpa",
    "27.172.in-addr.arpa", "28.172.in-addr.arpa",  "29.172.in-addr.arpa",  "30.172.in-addr.arpa",
    "31.172.in-addr.arpa", "168.192.in-addr.arpa", "254.169.in-addr.arpa", "c.f.ip6.arpa",
    "d.f.ip6.arpa",        "8.e.f.ip6.arpa",       "9.e.f.ip6.arpa",       "a.e.f.ip6.arpa",
    "b.e.f.ip6.arpa",
};

constexpr uint16_t tipoA = 1;
constexpr uint16_t tipoNS = 2;
constexpr uint16_t tipoCNAME = 5;
constexpr uint16_t tipoSOA = 6;
constexpr uint16_t tipoPTR = 12;
constexpr uint16_t tipoMX = 15;
constexpr uint16_t tipoTXT = 16;
constexpr uint16_t tipoAAAA = 28;
constexpr uint16_t tipoSRV = 33;
constexpr uint16_t tipoDNAME = 39;
constexpr uint16_t tipoOPT = 41;
constexpr uint16_t tipoDS = 43;
constexpr uint16_t tipoRRSIG = 46;
constexpr uint16_t tipoNSEC = 47;
constexpr uint16_t tipoDNSKEY = 48;
constexpr uint16_t tipoNSEC3 = 50;
constexpr uint16_t classeIN = 1;

// `nome` lies strictly under `zona`.
bool sob(std::string_view nome, std::string_view zona) {
  return nome.size() > zona.size() && nome.ends_with(zona) &&
         nome[nome.size() - zona.size() - 1] == '.';
}

// An adapter's suffix counts only with two labels or more: a single label ("com") would send a
// whole top-level domain to the network's server.
bool sufixoUtil(std::string_view s) {
  return s.find('.') != std::string_view::npos && s.front() != '.' && s.back() != '.';
}

// The name at `pos`, pointers followed, in the form nomePergunta gives; nothing when it is
// ill-formed or loops.
std::optional<std::string> lerNome(std::string_view m, size_t pos) {
  std::string nome;
  for (int saltos = 0; saltos < 64;) {
    if (pos >= m.size()) return std::nullopt;
    const uint8_t b = byteEm(m, pos);
    if (b == 0) return nome;
    if (b >= 192) {
      if (pos + 1 >= m.size()) return std::nullopt;
      pos = size_t{u16Em(m, pos)} & 0x3FFF;
      ++saltos;
      continue;
    }
    if (b >= 64 || pos + 1 + b > m.size()) return std::nullopt;
    if (!nome.empty()) nome += '.';
    for (size_t i = pos + 1; i <= pos + b; ++i) {
      const char c = m[i];
      nome += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    pos += size_t{b} + 1;
  }
  return std::nullopt;
}

// 10/8, 127/8, 172.16/12, 192.168/16, 169.254/16. Not 100.64/10: addresses the carrier shares
// among its customers are not the home's own.
bool ipv4Local(std::string_view a) {
  const uint8_t x = byteEm(a, 0);
  const uint8_t y = byteEm(a, 1);
  return x == 10 || x == 127 || (x == 172 && (y & 0xF0) == 16) || (x == 192 && y == 168) ||
         (x == 169 && y == 254);
}

bool ipv6Local(std::string_view a) {
  const uint8_t x = byteEm(a, 0);
  const uint8_t y = byteEm(a, 1);
  if ((x & 0xFE) == 0xFC) return true;                                     // fc00::/7, unique local
  if (x == 0xFE && (y & 0xC0) == 0x80) return true;                        // fe80::/10, link-local
  return a == std::string_view("\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\x01", 16);  // ::1
}

// One record, whose data is m[dados, dados + tamanho).
bool registroPermitido(std::string_view m, uint16_t tipo, uint16_t classe, size_t dados,
                       size_t tamanho, const std::vector<std::string>& sufixos) {
  if (tipo == tipoOPT) return true;  // EDNS: its class field is a buffer size
  if (classe != classeIN) return false;
  const std::string_view d = m.substr(dados, tamanho);
  switch (tipo) {
    case tipoA:
      return tamanho == 4 && ipv4Local(d);
    case tipoAAAA:
      return tamanho == 16 && ipv6Local(d);
    case tipoCNAME:
    case tipoDNAME: {
      const std::optional<std::string> alvo = lerNome(m, dados);
      return alvo && nomeDaRede(*alvo, sufixos);
    }
    // Names and text the client must look up again (through the proxy) before it can connect
    // anywhere, and DNSSEC's own records.
    case tipoNS:
    case tipoSOA:
    case tipoPTR:
    case tipoMX:
    case tipoTXT:
    case tipoSRV:
    case tipoDS:
    case tipoRRSIG:
    case tipoNSEC:
    case tipoDNSKEY:
    case tipoNSEC3:
      return true;
    // Everything else, HTTPS and SVCB with their address hints first of all, may carry a way
    // around the filter.
    default:
      return false;
  }
}

bool todosPermitidos(std::string_view m, const std::vector<std::string>& sufixos) {
  const std::optional<size_t> inicio = fimPergunta(m);
  if (!inicio) return false;
  const size_t registros = size_t{u16Em(m, 6)} + u16Em(m, 8) + u16Em(m, 10);
  size_t pos = *inicio;
  for (size_t i = 0; i < registros; ++i) {
    const FimNome dono = pularNome(m, pos);
    if (!dono.ok || dono.pos + 10 > m.size()) return false;
    pos = dono.pos;
    const size_t tamanho = u16Em(m, pos + 8);
    const size_t dados = pos + 10;
    if (dados + tamanho > m.size()) return false;
    if (!registroPermitido(m, u16Em(m, pos), u16Em(m, pos + 2), dados, tamanho, sufixos)) {
      return false;
    }
    pos = dados + tamanho;
  }
  return true;
}

// The NOERROR answer with no records: the query's identifier, opcode, RD and question.
std::string vazia(std::string_view q) {
  std::string r = servfail(q);
  r[3] = static_cast<char>(0x80);
  return r;
}

}  // namespace

bool nomeDaRede(std::string_view nome, const std::vector<std::string>& sufixos) {
  for (std::string_view z : zonasCasa) {
    if (sob(nome, z)) return true;
  }
  for (std::string_view z : zonasReversas) {
    if (nome == z || sob(nome, z)) return true;
  }
  for (const std::string& s : sufixos) {
    if (sufixoUtil(s) && sob(nome, s)) return true;
  }
  return false;
}

std::string filtrarRespostaRede(std::string_view q, std::string_view resposta,
                                const std::vector<std::string>& sufixos) {
  if (resposta.size() >= tamanhoCabecalhoDNS && todosPermitidos(resposta, sufixos)) {
    return std::string(resposta);
  }
  return vazia(q);
}

}  // namespace tessora

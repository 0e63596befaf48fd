// The home network's names and the filter on its server's answers.
#include "rede_local.h"

#include <gtest/gtest.h>

#include "mensagem_dns.h"
#include "mensagens_dns.h"

namespace tessora {
namespace {

using namespace teste;

const std::vector<std::string> sufixos = {"casa.example", "com"};

TEST(NomeDaRede, QuaisNomesVaoAoServidorDaRede) {
  const struct Caso {
    const char* nome;
    bool daRede;
  } casos[] = {
      {"impressora.lan", true},
      {"nas.home.arpa", true},
      {"roteador.home", true},
      {"cofre.internal", true},
      {"pc.localdomain", true},
      {"pc.sala.casa.example", true},  // an adapter's suffix
      {"7.0.99.10.in-addr.arpa", true},
      {"1.0.16.172.in-addr.arpa", true},
      {"1.0.31.172.in-addr.arpa", true},
      {"1.1.168.192.in-addr.arpa", true},
      {"168.192.in-addr.arpa", true},  // the reverse zone itself
      {"4.3.254.169.in-addr.arpa", true},
      {"1.0.0.0.d.f.ip6.arpa", true},  // fd00::/8
      {"1.0.0.0.c.f.ip6.arpa", true},  // fc00::/8
      {"1.0.0.8.e.f.ip6.arpa", true},  // fe80::/10, first and last nibble of its range
      {"1.0.0.b.e.f.ip6.arpa", true},
      {"lan", false},  // the zones themselves are not home names
      {"home.arpa", false},
      {"casa.example", false},
      {"planolan", false},
      {"impressora.lan.exemplo.test", false},
      {"www.exemplo.test", false},
      {"a.com", false},  // a one-label suffix is never taken
      {"1.0.15.172.in-addr.arpa", false},
      {"1.0.32.172.in-addr.arpa", false},
      {"1.0.64.100.in-addr.arpa", false},  // the carrier's shared space
      {"8.8.8.8.in-addr.arpa", false},
      {"1.0.0.c.e.f.ip6.arpa", false},  // fec0::/10, outside fe80::/10
      {"1.0.0.0.e.f.ip6.arpa", false},
      {"", false},
  };
  for (const auto& c : casos)
    EXPECT_EQ(nomeDaRede(c.nome, sufixos), c.daRede) << c.nome;
  EXPECT_FALSE(nomeDaRede("pc.sala.casa.example", {}));
  EXPECT_FALSE(nomeDaRede("a.example", {""}));
  EXPECT_FALSE(nomeDaRede("a.example", {".example"}));
}

// An answer to `q`: QR, RD, RA, the RCODE, then the three sections.
std::string montar(std::string_view q, const std::vector<std::string>& an,
                   const std::vector<std::string>& ns = {}, const std::vector<std::string>& ar = {},
                   uint8_t rcode = 0) {
  Cabecalho c;
  c.id = idDe(q);
  c.b2 = 0x81;
  c.b3 = static_cast<uint8_t>(0x80 | rcode);
  c.an = static_cast<uint16_t>(an.size());
  c.ns = static_cast<uint16_t>(ns.size());
  c.ar = static_cast<uint16_t>(ar.size());
  std::string r = c.bytes() + std::string(q.substr(12, *fimPergunta(q) - 12));
  for (const auto* secao : {&an, &ns, &ar})
    for (const std::string& x : *secao)
      r += x;
  return r;
}

constexpr uint16_t tipoAAAA = 28;
constexpr uint16_t tipoCNAME = 5;
constexpr uint16_t tipoPTR = 12;

std::string a(uint8_t x, uint8_t y, uint8_t z, uint8_t w) {
  return registro(ponteiroPergunta, tipoA, bytesV4(x, y, z, w));
}
std::string aaaa(std::array<uint8_t, 16> b) {
  return registro(ponteiroPergunta, tipoAAAA, std::string(b.begin(), b.end()));
}
std::string cname(std::string_view alvo) {
  return registro(ponteiroPergunta, tipoCNAME, nome(alvo));
}
const std::string soa =
    registro(ponteiroPergunta, 6,
             nome("ns.lan") + nome("admin.lan") + u32(1) + u32(2) + u32(3) + u32(4) + u32(5));

TEST(FiltroRede, RespostasPassadasComoVieram) {
  const std::string q = consulta(0x4242, "impressora.lan");
  const std::string ptr = consulta(0x4242, "7.0.99.10.in-addr.arpa", tipoPTR);
  const std::string qaaaa = consulta(0x4242, "impressora.lan", tipoAAAA);
  const struct Caso {
    const char* nome;
    std::string pergunta;
    std::string resposta;
  } casos[] = {
      {"A privado", q, montar(q, {a(10, 99, 0, 7)})},
      {"cada faixa privada e loopback", q,
       montar(q, {a(192, 168, 1, 1), a(172, 31, 255, 255), a(172, 16, 0, 1), a(169, 254, 3, 4),
                  a(127, 0, 0, 1)})},
      {"AAAA ULA, link-local e ::1", qaaaa,
       montar(qaaaa, {aaaa({0xfd, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}),
                      aaaa({0xfc, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}),
                      aaaa({0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}),
                      aaaa({0xfe, 0xbf, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}),
                      aaaa({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1})})},
      {"CNAME para nome da rede", q,
       montar(q, {cname("nas.home.arpa"),
                  registro(nome("nas.home.arpa"), tipoA, bytesV4(10, 0, 0, 2))})},
      {"CNAME para o sufixo do adaptador", q, montar(q, {cname("pc.casa.example")})},
      {"CNAME comprimido para baixo da pergunta", q,
       montar(q, {registro(ponteiroPergunta, tipoCNAME, std::string("\x03www") + "\xC0\x0C")})},
      {"NXDOMAIN com SOA", q, montar(q, {}, {soa}, {}, 3)},
      {"sem registros", q, montar(q, {}, {soa})},
      {"PTR", ptr, montar(ptr, {registro(ponteiroPergunta, tipoPTR, nome("impressora.lan"))})},
      {"OPT e TXT", q,
       montar(q, {registro(ponteiroPergunta, 16, "\x02oi"), a(10, 0, 0, 1)}, {}, {registroOPT()})},
  };
  for (const auto& c : casos)
    EXPECT_EQ(filtrarRespostaRede(c.pergunta, c.resposta, sufixos), c.resposta) << c.nome;
}

TEST(FiltroRede, QualquerRegistroParaForaDaVazia) {
  // The client's own query, with an OPT record the empty answer does not echo.
  const std::string q =
      Cabecalho{.id = 0x4242, .ar = 1}.bytes() + pergunta("Vazamento.lan") + registroOPT();
  const std::string vazia =
      Cabecalho{.id = 0x4242, .b2 = 0x81, .b3 = 0x80}.bytes() + pergunta("Vazamento.lan");
  std::string laco = montar(q, {registro(ponteiroPergunta, tipoCNAME, "\xC0\x00")});
  laco.replace(laco.size() - 2, 2, u16(static_cast<uint16_t>(0xC000 | (laco.size() - 2))));
  const struct Caso {
    const char* nome;
    std::string resposta;
  } casos[] = {
      {"A publico", montar(q, {a(203, 0, 113, 5)})},
      {"um publico entre privados", montar(q, {a(10, 99, 0, 7), a(203, 0, 113, 5)})},
      {"logo acima de 172.16/12", montar(q, {a(172, 32, 0, 1)})},
      {"espaco da operadora", montar(q, {a(100, 64, 0, 1)})},
      {"0.0.0.0", montar(q, {a(0, 0, 0, 0)})},
      {"AAAA publico",
       montar(q, {aaaa({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1})})},
      {"AAAA mapeado de IPv4 privado",
       montar(q, {aaaa({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 10, 0, 0, 1})})},
      {"CNAME para fora", montar(q, {cname("www.exemplo.test"), a(10, 0, 0, 1)})},
      {"CNAME para sufixo de um rotulo", montar(q, {cname("a.com")})},
      {"DNAME para fora", montar(q, {registro(ponteiroPergunta, 39, nome("exemplo.test"))})},
      {"A publico na autoridade", montar(q, {}, {a(203, 0, 113, 5)})},
      {"A publico nos adicionais", montar(q, {a(10, 0, 0, 1)}, {}, {a(203, 0, 113, 5)})},
      {"HTTPS com dicas", montar(q, {registro(ponteiroPergunta, 65, u16(1) + nome(""))})},
      {"tipo desconhecido", montar(q, {registro(ponteiroPergunta, 65280, "x")})},
      {"classe CH", montar(q, {registro(ponteiroPergunta, tipoA, bytesV4(10, 0, 0, 1), 3)})},
      {"A de 5 bytes", montar(q, {registro(ponteiroPergunta, tipoA, bytesV4(10, 0, 0, 1) + "x")})},
      {"registro alem do fim", montar(q, {a(10, 0, 0, 1)}).substr(0, 12 + 19 + 14)},
      {"contagem maior que os registros", montar(q, {a(10, 0, 0, 1)}).replace(7, 1, "\x02")},
      {"CNAME em laco", laco},
      {"NXDOMAIN com A publico", montar(q, {a(203, 0, 113, 5)}, {}, {}, 3)},
      {"11 bytes", std::string(11, '\0')},
  };
  for (const auto& c : casos)
    EXPECT_EQ(filtrarRespostaRede(q, c.resposta, sufixos), vazia) << c.nome;
}

}  // namespace
}  // namespace tessora

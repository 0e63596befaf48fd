// The DNS wire format: the first question's end, names, the smallest TTL of an answer, SERVFAIL
// and the TCP framing.
#include "mensagem_dns.h"

#include <gtest/gtest.h>

#include <optional>

#include "mensagens_dns.h"

namespace tessora {
namespace {

using namespace teste;

TEST(FimPergunta, OffsetDepoisDaPrimeiraPergunta) {
  const std::string cab = Cabecalho{}.bytes();
  const struct Caso {
    const char* nome;
    std::string m;
    std::optional<size_t> esperado;  // nothing: no usable question
  } casos[] = {
      {"pergunta simples", consulta(1, "www.a.br"), 12 + 10 + 4},
      {"nome raiz", cab + pergunta(""), 12 + 1 + 4},
      {"dados depois da pergunta", consulta(1, "a.br") + registroOPT(), 12 + 6 + 4},
      {"rotulo de 63 bytes", cab + pergunta(std::string(63, 'x')), 12 + 65 + 4},
      {"rotulo de 64 bytes", cab + pergunta(std::string(64, 'x')), std::nullopt},
      {"ponteiro de compressao",
       cab +
           "\x01"
           "a" +
           ponteiroPergunta + u16(1) + u16(1),
       std::nullopt},
      {"QDCOUNT 0", Cabecalho{.qd = 0}.bytes() + pergunta("a.br"), std::nullopt},
      {"nome alem do fim",
       cab + "\x05"
             "ab",
       std::nullopt},
      {"nome sem o zero final",
       cab + "\x01"
             "a",
       std::nullopt},
      {"QCLASS incompleto", consulta(1, "a.br").substr(0, 12 + 6 + 3), std::nullopt},
      {"so o cabecalho", cab, std::nullopt},
      {"menos de 12 bytes", cab.substr(0, 11), std::nullopt},
  };
  for (const auto& c : casos)
    EXPECT_EQ(fimPergunta(c.m), c.esperado) << c.nome;
}

TEST(Servfail, CabecalhoEPrimeiraPerguntaSemMaisNada) {
  const std::string pergWww = pergunta("WwW.Exemplo.br");  // letter case kept as sent
  const struct Caso {
    const char* nome;
    std::string q;
    std::string esperado;
  } casos[] = {
      {"pergunta e OPT: o OPT nao volta",
       Cabecalho{.id = 0xCAFE, .b2 = 0x01, .b3 = 0x20, .ar = 1}.bytes() + pergWww + registroOPT(),
       Cabecalho{.id = 0xCAFE, .b2 = 0x81, .b3 = 0x82}.bytes() + pergWww},
      {"todos os bits do byte 2", Cabecalho{.b2 = 0xFF, .b3 = 0xFF, .an = 3}.bytes() + pergWww,
       Cabecalho{.b2 = 0xF9, .b3 = 0x82}.bytes() + pergWww},
      {"opcode mantido, AA limpo", Cabecalho{.b2 = 0x2C, .qd = 2}.bytes() + pergWww + pergWww,
       Cabecalho{.b2 = 0xA8, .b3 = 0x82, .qd = 2}.bytes() + pergWww},
      {"ponteiro na pergunta",
       Cabecalho{.id = 7, .an = 1, .ns = 1, .ar = 1}.bytes() +
           "\x01"
           "a" +
           ponteiroPergunta + u16(1) + u16(1),
       Cabecalho{.id = 7, .b2 = 0x81, .b3 = 0x82, .qd = 0}.bytes()},
      {"QDCOUNT 0", Cabecalho{.id = 7, .qd = 0, .ar = 1}.bytes() + registroOPT(),
       Cabecalho{.id = 7, .b2 = 0x81, .b3 = 0x82, .qd = 0}.bytes()},
      {"nome alem do fim",
       Cabecalho{.id = 7}.bytes() + "\x09"
                                    "abc",
       Cabecalho{.id = 7, .b2 = 0x81, .b3 = 0x82, .qd = 0}.bytes()},
      {"so o cabecalho", Cabecalho{.id = 7}.bytes(),
       Cabecalho{.id = 7, .b2 = 0x81, .b3 = 0x82, .qd = 0}.bytes()},
  };
  for (const auto& c : casos)
    EXPECT_EQ(servfail(c.q), c.esperado) << c.nome;
}

TEST(Quadros, MensagensInteirasEmOrdemQualquerQueSejaOCorte) {
  const std::string a = consulta(1, "a.br");
  const std::string b(65535, 'b');
  const std::string fluxo =
      *enquadrar(a) + std::string(2, '\0') + *enquadrar(b) + std::string(1, '\0');
  for (size_t pedaco : {size_t{1}, size_t{3}, size_t{4096}, fluxo.size()}) {
    LeitorQuadros l;
    std::vector<std::string> saidas;
    for (size_t i = 0; i < fluxo.size(); i += pedaco) {
      l.receber(std::string_view(fluxo).substr(i, pedaco));
      while (auto m = l.proximo())
        saidas.push_back(*m);
    }
    ASSERT_EQ(saidas.size(), 3u) << pedaco;
    EXPECT_EQ(saidas[0], a);
    EXPECT_EQ(saidas[1], "");  // length 0
    EXPECT_EQ(saidas[2], b);
    EXPECT_EQ(l.pendentes(), 1u);  // half of the next length
  }
}

TEST(Quadros, PrefixoDeDoisBytes) {
  EXPECT_EQ(enquadrar(""), std::string(2, '\0'));
  EXPECT_EQ(enquadrar(std::string(65535, 'x'))->substr(0, 3), "\xFF\xFFx");
  EXPECT_EQ(enquadrar(std::string(300, 'x'))->substr(0, 2), "\x01\x2C");
  EXPECT_FALSE(enquadrar(std::string(65536, 'x')));
}

TEST(MenorTTL, MenorDosRegistrosDeResposta) {
  const std::string q = Cabecalho{.b2 = 0x81, .b3 = 0x80, .an = 2}.bytes() + pergunta("a.br");
  const std::string comDoisA =
      q + registroA(ponteiroPergunta, 300) + registroA(ponteiroPergunta, 90);
  const struct Caso {
    const char* nome;
    std::string m;
    int64_t esperado;
  } casos[] = {
      {"300 e 120", resposta(1, "a.br", {300, 120}), 120},
      {"30 e 5", resposta(1, "a.br", {30, 5}), 5},
      {"um registro com TTL 0", resposta(1, "a.br", {300, 0}), 0},
      {"bit alto conta como numero grande", resposta(1, "a.br", {0x80000001}), 0x80000001},
      {"NXDOMAIN", resposta(1, "a.br", {300}, 3), 0},
      {"SERVFAIL", resposta(1, "a.br", {300}, 2), 0},
      {"sem registros de resposta", resposta(1, "a.br", {}), 0},
      {"ANCOUNT 2 e um registro so", resposta(1, "a.br", {300}).replace(6, 2, u16(2)), 0},
      {"parte fixa cortada", resposta(1, "a.br", {300}).substr(0, 12 + 10 + 2 + 9), 0},
      {"RDATA do ultimo cortado conta", resposta(1, "a.br", {300}).substr(0, 12 + 10 + 2 + 10),
       300},
      {"menos de 12 bytes", resposta(1, "a.br", {300}).substr(0, 11), 0},
      {"pergunta inutilizavel (QDCOUNT 0)",
       Cabecalho{.b2 = 0x81, .qd = 0, .an = 1}.bytes() + registroA(nome("a.br"), 300), 0},
      {"dono com nome inteiro", q.substr(0, 6) + u16(1) + q.substr(8) + registroA(nome("a.br"), 7),
       7},
      {"autoridade e adicionais nao contam",
       Cabecalho{.b2 = 0x81, .an = 1, .ns = 1, .ar = 1}.bytes() + pergunta("a.br") +
           registroA(ponteiroPergunta, 50) + registroA(ponteiroPergunta, 1) + registroOPT(),
       50},
      {"dois A", comDoisA, 90},
  };
  for (const auto& c : casos)
    EXPECT_EQ(menorTTL(c.m), c.esperado) << c.nome;
}

TEST(PularNome, RotulosPonteiroEFimDaMensagem) {
  const struct Caso {
    std::string m;
    size_t pos;
    FimNome esperado;
  } casos[] = {
      {std::string(1, '\0'), 0, {1, true}},  // the root
      {nome("www.a.br"), 0, {10, true}},     // labels
      {"xx" + nome("a.br"), 2, {8, true}},   // from an offset
      {"\x01"
       "a\xC0\x0C",
       0,
       {4, true}},             // label, then a pointer
      {"\xC0", 0, {2, true}},  // a pointer is not followed
      {std::string("\x64") + std::string(100, 'x') + '\0', 0, {102, true}},  // 100: plain length
      {"\x03"
       "ab",
       0,
       {0, false}},  // label past the end
      {"\x01"
       "a",
       0,
       {0, false}},                   // no terminating byte
      {nome("a.br"), 6, {0, false}},  // at the end
  };
  for (const auto& c : casos) {
    const FimNome f = pularNome(c.m, c.pos);
    EXPECT_EQ(f.ok, c.esperado.ok) << c.m.size() << "@" << c.pos;
    EXPECT_EQ(f.pos, c.esperado.pos) << c.m.size() << "@" << c.pos;
  }
}

}  // namespace
}  // namespace tessora

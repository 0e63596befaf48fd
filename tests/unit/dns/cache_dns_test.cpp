// The answer cache: what is kept and for how long, the key, eviction, copies.
#include "cache_dns.h"

#include <gtest/gtest.h>

#include <thread>

#include "mensagens_dns.h"
#include "relogio_falso.h"

namespace tessora {
namespace {

using namespace teste;
using namespace std::chrono_literals;

TEST(Chave, MinusculasEmASCIIEEmUTF8) {
  const std::string cab = Cabecalho{}.bytes();
  const struct Caso {
    const char* nome;
    std::string a, b;
    bool mesma;
  } casos[] = {
      {"caixa do nome", consulta(1, "WWW.Exemplo.COM"), consulta(2, "www.exemplo.com"), true},
      // Lowering QTYPE would give 65 (HTTPS) and 97 the same key: another type's records.
      {"QTYPE 65 e 97", consulta(1, "a.br", 65), consulta(1, "a.br", 97), false},
      {"QTYPE 1 e 28", consulta(1, "a.br", 1), consulta(1, "a.br", 28), false},
      {"nomes diferentes", consulta(1, "a.br"), consulta(1, "b.br"), false},
      {"UTF-8: letra acentuada", cab + pergunta("\xC3\x89.br"), cab + pergunta("\xC3\xA9.br"),
       true},
      {"UTF-8 faz minusculas tambem em ASCII", cab + pergunta("\xC3\xA9X.br"),
       cab + pergunta("\xC3\xA9x.br"), true},
      {"QTYPE 255 e 252 com nome UTF-8", cab + pergunta("\xC3\xA9.br", 255),
       cab + pergunta("\xC3\xA9.br", 252), false},
      // Replacing ill-formed bytes with U+FFFD would make these two names share an entry.
      {"bytes mal formados diferentes", cab + pergunta("\xFE.br"), cab + pergunta("\xFF.br"),
       false},
      {"bytes mal formados e caixa", cab + pergunta("\xFEX.br"), cab + pergunta("\xFEx.br"), true},
      {"so o primeiro pergunta conta",
       Cabecalho{.qd = 2}.bytes() + pergunta("a.br") + pergunta("x.br"),
       Cabecalho{.qd = 2}.bytes() + pergunta("a.br") + pergunta("y.br"), true},
  };
  for (const auto& c : casos) {
    const std::string ka = chave(c.a);
    EXPECT_FALSE(ka.empty()) << c.nome;
    EXPECT_EQ(ka == chave(c.b), c.mesma) << c.nome;
  }
  EXPECT_EQ(chave(consulta(9, "Www.A.br")), nome("www.a.br") + u16(1) + u16(1));
  EXPECT_EQ(chave(cab + pergunta("\xC3\x89.br", 255)),
            "\x02\xC3\xA9\x02"
            "br" +
                std::string("\x00\x00\xFF\x00\x01", 5));
  EXPECT_EQ(chave(consulta(1, "a.br", 65)), nome("a.br") + u16(65) + u16(1));
}

TEST(Chave, VaziaSemPerguntaUtilizavel) {
  const struct Caso {
    const char* nome;
    std::string q;
  } casos[] = {
      {"ponteiro no nome", Cabecalho{}.bytes() +
                               "\x01"
                               "a" +
                               ponteiroPergunta + u16(1) + u16(1)},
      {"QDCOUNT 0", Cabecalho{.qd = 0}.bytes() + pergunta("a.br")},
      {"nome alem do fim", Cabecalho{}.bytes() + "\x05"
                                                 "ab"},
      {"sem QTYPE e QCLASS inteiros",
       Cabecalho{}.bytes() + nome("a.br") + std::string("\x00\x01\x00", 3)},
      {"menos de 12 bytes", Cabecalho{}.bytes().substr(0, 11)},
  };
  for (const auto& c : casos)
    EXPECT_EQ(chave(c.q), "") << c.nome;
}

class Cache : public ::testing::Test {
 protected:
  RelogioFalso relogio_;
  std::unique_ptr<cacheDNS> cache_ = novoCache(relogio_);
};

TEST_F(Cache, ServidoAteExpirarENemUmInstanteDepois) {
  const struct Caso {
    std::vector<uint32_t> ttls;
    std::chrono::seconds dura;
  } casos[] = {
      {{300, 120}, 60s},
      {{30, 5}, 5s},
      {{0x80000000}, 60s},  // top bit set: a large number, capped
      {{1}, 1s},
  };
  uint16_t n = 0;
  for (const auto& c : casos) {
    const std::string nomeQ = "n" + std::to_string(++n) + ".br";
    cache_->guardar(consulta(7, nomeQ), resposta(7, nomeQ, c.ttls));
    relogio_.avancar(c.dura);
    EXPECT_TRUE(cache_->pegar(consulta(8, nomeQ))) << nomeQ;
    relogio_.avancar(1ns);
    EXPECT_FALSE(cache_->pegar(consulta(8, nomeQ))) << nomeQ;
  }
  EXPECT_EQ(cache_->tamanho(), std::size(casos));  // expired entries stay until replaced or evicted
}

TEST_F(Cache, SoRespostasPositivasComPerguntaUtilizavel) {
  const std::string q = consulta(1, "a.br");
  const std::string comPonteiro = Cabecalho{}.bytes() +
                                  "\x01"
                                  "a" +
                                  ponteiroPergunta + u16(1) + u16(1);
  const struct Caso {
    const char* nome;
    std::string q, r;
  } casos[] = {
      {"TTL 0", q, resposta(1, "a.br", {60, 0})},
      {"NXDOMAIN", q, resposta(1, "a.br", {60}, 3)},
      {"sem dados", q, resposta(1, "a.br", {})},
      {"ANCOUNT 2 com um registro", q, resposta(1, "a.br", {60}).replace(6, 2, u16(2))},
      {"consulta com ponteiro", comPonteiro, resposta(1, "a.br", {60})},
  };
  for (const auto& c : casos) {
    cache_->guardar(c.q, c.r);
    EXPECT_FALSE(cache_->pegar(c.q)) << c.nome;
  }
  EXPECT_EQ(cache_->tamanho(), 0u);
}

TEST_F(Cache, CaixaDiferenteDivideAEntradaComIdentificadorProprio) {
  const std::string r = resposta(0x0101, "WWW.A.br", {60});
  cache_->guardar(consulta(0x0101, "WWW.A.br"), r);
  auto servida = cache_->pegar(consulta(0xBEEF, "www.a.br"));
  ASSERT_TRUE(servida);
  EXPECT_EQ(idDe(*servida), 0xBEEF);
  EXPECT_EQ(servida->substr(2), r.substr(2));  // the question section of the first query
  EXPECT_EQ(cache_->tamanho(), 1u);
}

TEST_F(Cache, CopiaNaEntradaENaSaida) {
  std::string r = resposta(1, "a.br", {60});
  const std::string original = r;
  cache_->guardar(consulta(1, "a.br"), r);
  r[20] = 'X';
  auto primeira = cache_->pegar(consulta(2, "a.br"));
  ASSERT_TRUE(primeira);
  (*primeira)[20] = 'Y';
  auto segunda = cache_->pegar(consulta(1, "a.br"));
  EXPECT_EQ(segunda, original);
}

TEST_F(Cache, CapacidadeDe2000) {
  auto q = [](int i) { return consulta(1, "n" + std::to_string(i) + ".br"); };
  auto r = [](int i) { return resposta(1, "n" + std::to_string(i) + ".br", {60}); };
  for (int i = 0; i < 2000; ++i)
    cache_->guardar(q(i), r(i));
  ASSERT_EQ(cache_->tamanho(), 2000u);

  cache_->guardar(q(2000), r(2000));
  EXPECT_EQ(cache_->tamanho(), 2000u);
  EXPECT_TRUE(cache_->pegar(q(2000)));
  int servidas = 0;
  for (int i = 0; i < 2000; ++i)
    servidas += cache_->pegar(q(i)) ? 1 : 0;
  EXPECT_EQ(servidas, 1999);

  // A key already present still evicts first: its own entry or another one.
  cache_->guardar(q(2000), r(2000));
  EXPECT_GE(cache_->tamanho(), 1999u);
  EXPECT_LE(cache_->tamanho(), 2000u);
  EXPECT_TRUE(cache_->pegar(q(2000)));
}

// A full cache, as it soon is once its entries have expired, still keeps what it is given: each
// store evicts some older entry, not the one stored just before, so answers stored one after the
// other are served.
TEST_F(Cache, CheiaContinuaServindoOQueGuardaDepois) {
  auto q = [](int i) { return consulta(1, "n" + std::to_string(i) + ".br"); };
  auto r = [](int i) { return resposta(1, "n" + std::to_string(i) + ".br", {60}); };
  for (int i = 0; i < 2000; ++i)
    cache_->guardar(q(i), r(i));
  relogio_.avancar(61s);  // every entry expired, none removed
  for (int i = 2000; i < 2100; ++i)
    cache_->guardar(q(i), r(i));
  int servidas = 0;
  for (int i = 2000; i < 2100; ++i)
    servidas += cache_->pegar(q(i)) ? 1 : 0;
  EXPECT_GE(servidas, 90);  // each store evicts one of 2000: a few of the new ones may go
  EXPECT_EQ(cache_->tamanho(), 2000u);
}

TEST_F(Cache, UsoConcorrente) {
  std::vector<std::thread> linhas;
  for (int t = 0; t < 4; ++t) {
    linhas.emplace_back([this, t] {
      for (int i = 0; i < 500; ++i) {
        const std::string n = "n" + std::to_string((i * 7 + t) % 300) + ".br";
        cache_->guardar(consulta(1, n), resposta(1, n, {60}));
        auto r = cache_->pegar(consulta(static_cast<uint16_t>(i), n));
        if (r) {
          EXPECT_EQ(idDe(*r), i);
        }
      }
    });
  }
  for (auto& l : linhas)
    l.join();
  EXPECT_LE(cache_->tamanho(), 300u);
}

}  // namespace
}  // namespace tessora

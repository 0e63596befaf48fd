// The pass's static checks: what each decision makes of the data read, and the service that
// turns their findings into its list of problems on every pass.
#include "verificacoes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "bancada_servico.h"

namespace tessora {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using namespace teste;

TEST(Verificacoes, HostsSoReclamaDeNomesLevadosAEnderecosDeVerdade) {
  const struct Caso {
    std::string texto;
    std::vector<std::string> problemas;
  } casos[] = {
      {"", {}},
      // Loopback, 0.0.0.0 and :: block; so do their other spellings.
      {"127.0.0.1 localhost\n::1 localhost\n0.0.0.0 ads.exemplo.test\n:: x.test\n"
       "127.8.9.10 y.test\n::ffff:127.0.0.1 z.test\n0:0:0:0:0:0:0:1 w.test\n",
       {}},
      // Comments, blank lines, CRLF and a line with no name are nothing.
      {"# 192.0.2.9 www.exemplo.test\r\n\r\n   \t\r\n192.0.2.9\r\n", {}},
      // An address Windows cannot read makes it skip the line.
      {"999.1.1.1 a.test\nwww.exemplo.test 192.0.2.9\n", {}},
      {"192.0.2.9 www.exemplo.test\n",
       {"O arquivo hosts manda www.exemplo.test para 192.0.2.9, sem passar pelo Tessora."}},
      {"\t2001:db8::9   a.test  b.test # comentário 127.0.0.1\r\n",
       {"O arquivo hosts manda a.test para 2001:db8::9, sem passar pelo Tessora.",
        "O arquivo hosts manda b.test para 2001:db8::9, sem passar pelo Tessora."}},
      // An IPv4-mapped address that is not loopback goes somewhere.
      {"::ffff:192.0.2.9 m.test",
       {"O arquivo hosts manda m.test para ::ffff:192.0.2.9, sem passar "
        "pelo Tessora."}},
      // Past five names, one sentence says how many more.
      {"192.0.2.1 n1 n2 n3\n0.0.0.0 bloqueado\n192.0.2.2 n4 n5 n6\n192.0.2.3 n7\n",
       {"O arquivo hosts manda n1 para 192.0.2.1, sem passar pelo Tessora.",
        "O arquivo hosts manda n2 para 192.0.2.1, sem passar pelo Tessora.",
        "O arquivo hosts manda n3 para 192.0.2.1, sem passar pelo Tessora.",
        "O arquivo hosts manda n4 para 192.0.2.2, sem passar pelo Tessora.",
        "O arquivo hosts manda n5 para 192.0.2.2, sem passar pelo Tessora.",
        "O arquivo hosts manda mais 2 nomes para outros endereços."}},
  };
  for (const auto& c : casos) {
    EXPECT_EQ(problemasHosts(c.texto), c.problemas) << c.texto;
  }
}

TEST(Verificacoes, NRPTReclamaDeCadaEspacoDeUmaRegraQueNomeiaServidor) {
  const struct Caso {
    std::vector<RegraNRPT> regras;
    std::vector<std::string> problemas;
  } casos[] = {
      {{}, {}},
      // A rule that names no server (only DNSSEC or name encoding settings) changes no route.
      {{{{".exemplo.test"}, {}}}, {}},
      {{{{".exemplo.test"}, {"192.0.2.1"}}},
       {"Uma regra de resolução de nomes (NRPT) manda os nomes de .exemplo.test para 192.0.2.1, "
        "sem passar pelo Tessora."}},
      {{{{"."}, {"192.0.2.1", "2001:db8::1"}}, {{"a.test", ".b.test"}, {"https://r.test/q"}}},
       {"Uma regra de resolução de nomes (NRPT) manda todos os nomes para 192.0.2.1, "
        "2001:db8::1, sem passar pelo Tessora.",
        "Uma regra de resolução de nomes (NRPT) manda os nomes de a.test para https://r.test/q, "
        "sem passar pelo Tessora.",
        "Uma regra de resolução de nomes (NRPT) manda os nomes de .b.test para https://r.test/q, "
        "sem passar pelo Tessora."}},
  };
  for (const auto& c : casos) {
    EXPECT_EQ(problemasNRPT(c.regras), c.problemas);
  }
}

TEST(Verificacoes, PortaDoPainelComOutroDono) {
  const struct Caso {
    std::optional<DonoPorta> dono;
    std::vector<std::string> problemas;
  } casos[] = {
      {std::nullopt, {}},                 // no one listens (the panel has not bound yet)
      {DonoPorta{7, "tessora.exe"}, {}},  // this process
      {DonoPorta{0, ""}, {}},             // the table does not know
      {DonoPorta{912, "intruso.exe"},
       {"Outro programa (intruso.exe, PID 912) ocupa a porta 48653 do painel do Tessora."}},
      {DonoPorta{4, ""}, {"Outro programa (PID 4) ocupa a porta 48653 do painel do Tessora."}},
  };
  for (const auto& c : casos) {
    EXPECT_EQ(problemasPortaPainel(c.dono, 7, 48653), c.problemas);
  }
}

// Each check found on one pass is on the list and takes protection away; the pass after the
// finding is gone takes it off again.
TEST(Verificacoes, CadaPassagemRefazAsVerificacoesDaLista) {
  Bancada b;
  b.iniciar();
  EXPECT_TRUE(b.s->protegido());
  EXPECT_THAT(b.verificacoes.portasPedidas(), ElementsAre(48653));

  const struct Caso {
    const char* nome;
    std::function<void(VerificacoesFalsas&)> ligar;
    std::function<void(VerificacoesFalsas&)> desligar;
    std::string texto;
  } casos[] = {
      {"nrpt",
       [](auto& v) {
         v.definirRegras({{{".exemplo.test"}, {"192.0.2.1"}}});
       },
       [](auto& v) { v.definirRegras({}); },
       "Uma regra de resolução de nomes (NRPT) manda os nomes de .exemplo.test para 192.0.2.1, "
       "sem passar pelo Tessora."},
      {"hosts", [](auto& v) { v.definirHosts("192.0.2.9 www.exemplo.test\n"); },
       [](auto& v) { v.definirHosts(std::nullopt); },  // unreadable: nothing to say
       "O arquivo hosts manda www.exemplo.test para 192.0.2.9, sem passar pelo Tessora."},
      {"porta",
       [](auto& v) {
         v.definirDono(DonoPorta{912, "intruso.exe"});
       },
       [](auto& v) { v.definirDono(std::nullopt); },
       "Outro programa (intruso.exe, PID 912) ocupa a porta 48653 do painel do Tessora."},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    c.ligar(b.verificacoes);
    b.disparar(10);
    b.eventos.esperarOcioso();
    EXPECT_FALSE(b.s->protegido());
    EXPECT_THAT(std::get<std::vector<std::string>>(b.s->status().at("problemas")),
                ElementsAre(c.texto));

    c.desligar(b.verificacoes);
    b.disparar(10);
    b.eventos.esperarOcioso();
    EXPECT_TRUE(b.s->protegido());
    EXPECT_THAT(std::get<std::vector<std::string>>(b.s->status().at("problemas")), IsEmpty());
  }
}

}  // namespace
}  // namespace tessora

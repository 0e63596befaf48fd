// The captive-portal window's rules over the fake clock: when a probe may run, what opens and
// ends the window, and which names it lets through.
#include "portal_cativo.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "relogio_falso.h"

namespace tessora {
namespace {

using namespace std::chrono_literals;

enum class Acao {
  falha,      // a forward failed; `sim`: a probe was handed out
  sucesso,    // a forward succeeded
  semPortal,  // the last probe handed out found no portal
  comPortal,  // the last probe handed out was redirected to portal.hotel.test
  aberta,     // `sim`: the window is open
};

struct Passo {
  std::chrono::seconds depois;  // clock moved before the step
  Acao acao;
  bool sim = false;
};

struct Roteiro {
  const char* nome;
  std::vector<Passo> passos;
};

class PortalRegras : public ::testing::TestWithParam<Roteiro> {};

TEST_P(PortalRegras, SegueORoteiro) {
  teste::RelogioFalso relogio;
  PortalCativo portal(relogio);
  std::optional<uint64_t> bilhete;
  int i = 0;
  for (const Passo& p : GetParam().passos) {
    SCOPED_TRACE("passo " + std::to_string(i++));
    relogio.avancar(p.depois);
    switch (p.acao) {
      case Acao::falha: {
        auto b = portal.falha();
        EXPECT_EQ(b.has_value(), p.sim);
        if (b) bilhete = b;
        break;
      }
      case Acao::sucesso:
        portal.sucesso();
        break;
      case Acao::semPortal:
        ASSERT_TRUE(bilhete);
        portal.resultadoSonda(*bilhete, std::nullopt);
        break;
      case Acao::comPortal:
        ASSERT_TRUE(bilhete);
        portal.resultadoSonda(*bilhete, "portal.hotel.test");
        break;
      case Acao::aberta:
        EXPECT_EQ(portal.aberto().has_value(), p.sim);
        EXPECT_EQ(portal.permitido("portal.hotel.test"), p.sim);
        break;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Roteiros, PortalRegras,
    ::testing::Values(Roteiro{"SoDepoisDe10sDeFalhas",
                              {{0s, Acao::falha}, {9s, Acao::falha}, {1s, Acao::falha, true}}},
                      Roteiro{"SucessoRecomecaAContagem",
                              {{0s, Acao::falha},
                               {9s, Acao::falha},
                               {0s, Acao::sucesso},
                               {1s, Acao::falha},
                               {9s, Acao::falha},
                               {1s, Acao::falha, true}}},
                      Roteiro{"UmaSondaPorVezEUmaPorMinuto",
                              {{0s, Acao::falha},
                               {10s, Acao::falha, true},
                               {30s, Acao::falha},  // still running
                               {0s, Acao::semPortal},
                               {29s, Acao::falha},  // 59 s after the last one began
                               {1s, Acao::falha, true}}},
                      Roteiro{"RedirecionamentoAbreEPrimeiroSucessoFecha",
                              {{0s, Acao::falha},
                               {10s, Acao::falha, true},
                               {1s, Acao::comPortal},
                               {0s, Acao::aberta, true},
                               {120s, Acao::falha},  // no probe while open
                               {0s, Acao::aberta, true},
                               {0s, Acao::sucesso},
                               {0s, Acao::aberta, false},
                               // a new spell of failures starts from nothing
                               {1s, Acao::falha},
                               {10s, Acao::falha, true}}},
                      Roteiro{"DezMinutosNoMaximoEDepoisPausaDeDez",
                              {{0s, Acao::falha},
                               {10s, Acao::falha, true},
                               {0s, Acao::comPortal},
                               {599s, Acao::aberta, true},
                               {1s, Acao::aberta, false},
                               {599s, Acao::falha},
                               {1s, Acao::falha, true},
                               {0s, Acao::comPortal},
                               {0s, Acao::aberta, true}}},
                      Roteiro{"SondaDeAntesDeUmSucessoNaoAbre",
                              {{0s, Acao::falha},
                               {10s, Acao::falha, true},
                               {0s, Acao::sucesso},
                               {1s, Acao::comPortal},
                               {0s, Acao::aberta, false}}}),
    [](const auto& caso) { return std::string(caso.param.nome); });

class PortalAberto : public ::testing::Test {
 protected:
  void abrir(const std::string& host) {
    portal_.falha();
    relogio_.avancar(10s);
    auto b = portal_.falha();
    ASSERT_TRUE(b);
    portal_.resultadoSonda(*b, host);
  }
  teste::RelogioFalso relogio_;
  std::vector<std::string> linhas_;
  PortalCativo portal_{relogio_, [this](std::string_view l) { linhas_.emplace_back(l); }};
};

TEST_F(PortalAberto, SoOsNomesDeTesteEODoPortalExatos) {
  EXPECT_FALSE(portal_.permitido("www.msftconnecttest.com"));  // no window yet
  abrir("Portal.Hotel.Test.");
  struct Caso {
    const char* nome;
    bool permitido;
  };
  for (const Caso& c : std::vector<Caso>{
           {"portal.hotel.test", true},
           {"PORTAL.hotel.TEST.", true},
           {"www.msftconnecttest.com", true},
           {"ipv6.msftconnecttest.com", true},
           {"DNS.MSFTNCSI.COM", true},
           {"x.portal.hotel.test", false},
           {"hotel.test", false},
           {"portal.hotel.test.exemplo.test", false},
           {"msftconnecttest.com", false},
           {"www.msftconnecttest.com.exemplo.test", false},
           {"www.exemplo.test", false},
           {"", false},
       }) {
    EXPECT_EQ(portal_.permitido(c.nome), c.permitido) << c.nome;
  }
}

TEST_F(PortalAberto, EnderecoIPNaoLiberaNomeAlgum) {
  for (const char* host : {"10.0.0.1", "fe80::1"}) {
    portal_.sucesso();
    abrir(host);
    EXPECT_EQ(portal_.aberto(), host);
    EXPECT_TRUE(portal_.permitido("www.msftconnecttest.com"));
    EXPECT_FALSE(portal_.permitido(host)) << host;
  }
}

TEST_F(PortalAberto, LogDizQuandoComecouEQuandoEPorQueAcabou) {
  abrir("portal.hotel.test");
  portal_.sucesso();
  relogio_.avancar(1s);
  abrir("outro.hotel.test");
  relogio_.avancar(duracaoJanelaPortal);
  EXPECT_FALSE(portal_.aberto());
  EXPECT_EQ(linhas_, (std::vector<std::string>{
                         "portal cativo: início (portal portal.hotel.test)",
                         "portal cativo: fim (encaminhamento voltou)",
                         "portal cativo: início (portal outro.hotel.test)",
                         "portal cativo: fim (prazo de 10 minutos)",
                     }));
}

}  // namespace
}  // namespace tessora

// The service object driven as the dispatcher drives it: control requests and status reports
// through the event source, ticks fired by hand, and the proxy, enforcement, agent API, command
// runner and clock replaced by doubles that write every step into one shared script.
#include "servico.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <set>
#include <thread>

#include "adaptadores_falsos.h"
#include "bancada_servico.h"
#include "executor_falso.h"
#include "log.h"
#include "registro_falso.h"

namespace tessora {
namespace {

using namespace std::chrono_literals;
using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::UnorderedElementsAre;

namespace fs = std::filesystem;
using namespace teste;

std::vector<std::string> aPartirDe(const std::vector<std::string>& v, size_t inicio) {
  return {v.begin() + static_cast<std::ptrdiff_t>(inicio), v.end()};
}

// ---- Start-up ------------------------------------------------------------------------------

TEST(Servico, ArrancaNaOrdemEParaLimpo) {
  Bancada b("programdata/Tessora");  // missing: start-up creates it
  b.iniciar();
  b.terminar();

  EXPECT_THAT(
      b.roteiro(),
      ElementsAre("status 2 0x0", "executar icacls", "novo proxy", "ouvir 127.0.0.1:53 [::1]:53",
                  "garantir local", "politicas", "painel", "status 4 0x45",
                  "log Tessora 1.2.0 ativo (modo local)", "temporizador 10s", "temporizador 300s",
                  "status 3 0x0", "fechar", "parou 10s", "parou 300s"));
  EXPECT_THAT(b.argumentosDe("icacls"),
              ElementsAre(b.pasta, "/inheritance:r", "/grant:r", "*S-1-5-18:(OI)(CI)F", "/grant:r",
                          "*S-1-5-32-544:(OI)(CI)F"));
  EXPECT_TRUE(fs::is_directory(b.pasta));
  EXPECT_FALSE(b.retorno.codigoEspecifico);
  EXPECT_EQ(b.retorno.codigoSaida, 0u);

  // The proxy asks for its URL on every query: a URL stored later takes effect at once.
  EXPECT_EQ(b.q.url(), urlDoHPadrao);
  ASSERT_TRUE(
      b.estado.AlterarEstado([](Estado& e) { e.DohURL = "https://x.test/dns-query/a1"; }).ok());
  EXPECT_EQ(b.q.url(), "https://x.test/dns-query/a1");
}

TEST(Servico, FalhasDaPastaEDoIcaclsNaoImpedemOArranque) {
  Bancada b("arquivo/Tessora");
  std::ofstream(b.raiz + "/arquivo") << "não é uma pasta";
  b.q.comandosFalham = true;
  b.iniciar();
  b.terminar();
  const auto r = b.roteiro();
  EXPECT_NE(std::find(r.begin(), r.end(), "status 4 0x45"), r.end());
  EXPECT_THAT(b.q.log, ElementsAre("Tessora 1.2.0 ativo (modo local)"));
}

TEST(Servico, Porta53OcupadaLevaAoModoDireto) {
  Bancada b;
  b.q.erroOuvir = "listen udp 127.0.0.1:53: bind: address already in use";
  b.q.saudavel = false;  // the proxy's health no longer counts
  b.iniciar();

  EXPECT_THAT(b.q.log,
              ElementsAre("porta 53 ocupada (listen udp 127.0.0.1:53: bind: address already in "
                          "use) — modo direto",
                          "Tessora 1.2.0 ativo (modo direto)"));
  EXPECT_EQ(b.contar("garantir direto"), 1u);
  EXPECT_EQ(std::get<std::string>(b.s->status()["modo"]), "direto");

  for (bool ok : {true, false, true}) {
    b.q.dnsOK = ok;
    b.s->garantir();
    EXPECT_EQ(std::get<bool>(b.s->status()["protegido"]), ok);
    EXPECT_EQ(b.s->protegido(), ok);
  }
  EXPECT_EQ(b.q.consultasSaude, 0);
}

// A program that held [::1]:53 first: the proxy serves IPv4 only, so the passes never point an
// adapter's IPv6 DNS at ::1, and the log says why.
TEST(Servico, IPv6OcupadoLevaPassosSemLoopbackIPv6) {
  Bancada b;
  b.q.ouveIPv6 = false;
  b.iniciar();
  b.disparar(10);
  b.eventos.esperarOcioso();
  EXPECT_EQ(b.contar("garantir local sem ::1"), 2u);
  EXPECT_EQ(b.contar("garantir local"), 2u);
  EXPECT_THAT(
      b.q.log,
      ElementsAre("[::1]:53 ocupada por outro programa — DNS IPv6 dos adaptadores fica vazio",
                  "Tessora 1.2.0 ativo (modo local)"));
}

// Each pass hands the proxy the home network the adapters show now; a pass that cannot list them
// leaves the last one in place. In direct mode the proxy answers no one and is handed nothing.
TEST(Servico, CadaPassoEntregaARedeLocalAoProxy) {
  const RedeLocal casa{{"192.168.1.1:53"}, {"casa.example"}};
  const RedeLocal hotel{{"10.9.0.1:53"}, {}};
  {
    Bancada b;
    b.q.redeLocal = casa;
    b.iniciar();
    for (const std::optional<RedeLocal>& agora :
         {std::optional(hotel), std::optional<RedeLocal>()}) {
      {
        std::lock_guard t(b.q.mu);
        b.q.redeLocal = agora;
      }
      b.s->garantir();
    }
    std::lock_guard t(b.q.mu);
    EXPECT_THAT(b.q.redesDefinidas, ElementsAre(casa, hotel));
  }
  {
    Bancada b;
    b.q.erroOuvir = "listen udp 127.0.0.1:53: bind: address already in use";
    b.q.redeLocal = casa;
    b.iniciar();
    b.s->garantir();
    std::lock_guard t(b.q.mu);
    EXPECT_TRUE(b.q.redesDefinidas.empty());
  }
}

TEST(Servico, ProtecaoEmModoLocalPedeDNSCertoProxySaudavelESemPortalCativo) {
  const std::string portal =
      "Portal cativo em portal.hotel.test: só os nomes do portal são resolvidos pela rede, sem o "
      "filtro do Tessora.";
  const struct Caso {
    bool dnsOK, saudavel;
    std::optional<std::string> portal;
    bool protegido;
    int consultas;  // Saudavel is asked only when the DNS is right
    std::vector<std::string> problemas;
  } casos[] = {
      {false,
       true,
       std::nullopt,
       false,
       0,
       {"O DNS de algum adaptador de rede não pôde ser apontado para o Tessora."}},
      {true,
       false,
       std::nullopt,
       false,
       1,
       {"O Tessora não está conseguindo falar com o servidor de DNS seguro."}},
      {true, true, std::nullopt, true, 1, {}},
      {true, true, "portal.hotel.test", false, 1, {portal}},
  };
  Bancada b;
  b.iniciar();
  for (const auto& c : casos) {
    SCOPED_TRACE(::testing::Message() << c.dnsOK << c.saudavel << c.portal.value_or("-"));
    {
      std::lock_guard t(b.q.mu);
      b.q.dnsOK = c.dnsOK;
      b.q.saudavel = c.saudavel;
      b.q.portal = c.portal;
      b.q.consultasSaude = 0;
    }
    b.s->garantir();
    EXPECT_EQ(b.s->protegido(), c.protegido);
    EXPECT_EQ(b.q.consultasSaude, c.consultas);
    const RelatorioStatus r = b.s->status();
    EXPECT_EQ(std::get<std::vector<std::string>>(r.at("problemas")), c.problemas);
    EXPECT_EQ(std::get<bool>(r.at("protegido")), c.protegido);
  }
}

TEST(Servico, LinhaDeInicioNoArquivoDeLog) {
  Bancada b;
  auto log = abrirLog(b.pasta);
  ASSERT_TRUE(log.ok()) << log.erro().texto();
  auto arquivo = std::make_shared<ArquivoAnexar>(std::move(log).valor());
  definirDestinoLog([arquivo](std::string_view linha) { std::ignore = arquivo->escrever(linha); });
  b.iniciar();
  b.terminar();

  auto conteudo = lerArquivo(b.pasta + "/tessora.log");
  ASSERT_TRUE(conteudo.ok());
  EXPECT_TRUE(std::regex_match(
      conteudo.valor(),
      std::regex(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} Tessora 1\.2\.0 ativo \(modo local\)\n)")))
      << conteudo.valor();
}

// ---- Stop and shutdown ---------------------------------------------------------------------

TEST(Servico, ParadaEDesligamento) {
  const struct Caso {
    const char* nome;
    uint32_t controle;
    bool marcador;
    bool desinstalando;
    std::vector<std::string> sinais;  // heartbeats sent by the sequence, before the stopping report
    bool marcadorFica;
  } casos[] = {
      {"parada", controleParar, false, false, {"sinal parado false"}, false},
      {"parada para atualizar", controleParar, true, false, {"sinal atualizando true"}, false},
      {"parada na desinstalação", controleParar, true, true, {}, true},
      {"desligamento", controleDesligar, true, false, {"sinal desligando true"}, true},
      {"desligamento na desinstalação",
       controleDesligar,
       false,
       true,
       {"sinal desligando true"},
       false},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    Bancada b;
    b.iniciarVinculado();
    if (c.marcador) std::ofstream(b.pasta + "/atualizando.flag") << "";
    b.s->desinstalando = c.desinstalando;
    const size_t inicio = b.roteiro().size();
    b.terminar(c.controle);

    std::vector<std::string> esperado = c.sinais;
    for (const char* p : {"status 3 0x0", "fechar", "parou 10s", "parou 300s"}) {
      esperado.push_back(p);
    }
    EXPECT_THAT(aPartirDe(b.roteiro(), inicio), ElementsAreArray(esperado));
    EXPECT_EQ(b.marcadorExiste(), c.marcadorFica);
    EXPECT_THAT(b.q.tokensSinais, Each(tokenTeste));
    EXPECT_FALSE(b.retorno.codigoEspecifico);
    EXPECT_EQ(b.retorno.codigoSaida, 0u);
  }
}

TEST(Servico, ParadaEsperaOSinalEmCursoETermina) {
  Bancada b;
  b.iniciarVinculado();
  b.prenderSinalEmCurso();
  ASSERT_TRUE(b.eventos.entregar({controleParar, 0, {}}));
  // The next request is taken over only once the loop has taken the stop.
  ASSERT_TRUE(b.eventos.entregar({controleInterrogar, 0, {}}));
  {
    std::lock_guard t(b.q.mu);
    EXPECT_EQ(b.q.contar("status 3"), 0u);  // still running while the heartbeats wait
  }
  b.q.abrirTravas();
  b.laco.join();

  auto r = b.roteiro();
  auto pos = [&](const std::string& p) { return std::find(r.begin(), r.end(), p) - r.begin(); };
  EXPECT_LT(pos("sinal periodico true"), pos("sinal parado false"));
  EXPECT_LT(pos("sinal parado false"), pos("status 3 0x0"));
}

// ---- Interrogate and power events ----------------------------------------------------------

TEST(Servico, InterrogarReenviaOStatusQueVeioComOPedido) {
  Bancada b;
  b.iniciar();
  for (StatusServico s :
       {StatusServico{servicoRodando, aceitosRodando}, StatusServico{servicoIniciando, 0}}) {
    const size_t inicio = b.roteiro().size();
    b.controlar(controleInterrogar, 0, s);
    EXPECT_THAT(aPartirDe(b.roteiro(), inicio), ElementsAre(textoStatus(s)));
  }
}

TEST(Servico, EventosDeEnergia) {
  const struct Caso {
    const char* nome;
    std::vector<std::pair<uint32_t, uint32_t>> pedidos;  // control code, event type
    size_t retomadas;  // resume tasks: each sleeps, runs a pass and sends "periodico"
    size_t suspensos;
  } casos[] = {
      {"suspensão", {{controleEnergia, energiaSuspender}}, 0, 1},
      {"retomada", {{controleEnergia, energiaRetomar}}, 1, 0},
      {"retomada automática", {{controleEnergia, energiaRetomarAutomatico}}, 1, 0},
      {"as duas retomadas",
       {{controleEnergia, energiaRetomarAutomatico}, {controleEnergia, energiaRetomar}},
       2,
       0},
      {"mudança de alimentação", {{controleEnergia, 10}}, 0, 0},
      {"pausa", {{2, 0}}, 0, 0},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    Bancada b;
    b.iniciarVinculado();
    const size_t inicio = b.roteiro().size();
    for (auto [codigo, tipo] : c.pedidos)
      b.controlar(codigo, tipo);
    // The suspend heartbeat is sent from the loop: it is there once the loop is idle.
    EXPECT_EQ(b.contar("sinal suspenso true"), c.suspensos);
    b.esperarPassos("sinal periodico", c.retomadas);
    b.terminar();

    auto depois = aPartirDe(b.roteiro(), inicio);
    auto quantos = [&](const std::string& p) {
      return static_cast<size_t>(std::count(depois.begin(), depois.end(), p));
    };
    EXPECT_EQ(quantos("dormir 5000ms"), c.retomadas);
    EXPECT_EQ(quantos("garantir local"), c.retomadas);
    EXPECT_EQ(quantos("sinal periodico true"), c.retomadas);
    EXPECT_EQ(quantos("sinal suspenso true"), c.suspensos);
    // Connections made before the sleep are dropped before the resume's first pass and probe.
    EXPECT_EQ(quantos("descartar conexoes"), c.retomadas);
    if (c.retomadas == 1) {
      auto pos = [&](const std::string& p) {
        return std::find(depois.begin(), depois.end(), p) - depois.begin();
      };
      EXPECT_LT(pos("descartar conexoes"), pos("dormir 5000ms"));
      EXPECT_LT(pos("dormir 5000ms"), pos("garantir local"));
      EXPECT_LT(pos("politicas"), pos("sinal periodico true"));
    }
  }
}

// When a pass lists other adapters than the pass before (one came, went or was swapped), the
// connections to the online service are dropped once, before the next forward; the same list, or
// a pass that could not list them, drops nothing.
TEST(Servico, AdaptadoresMudadosEntrePassagensDescartamAsConexoes) {
  const struct Caso {
    const char* nome;
    std::vector<std::string> lista;  // what the second pass lists
    bool listou;                     // false: the listing failed (ok false, nothing listed)
    size_t descartes;
  } casos[] = {
      {"the same", {"{A}"}, true, 0}, {"one more", {"{A}", "{B}"}, true, 1},
      {"another", {"{B}"}, true, 1},  {"none up", {}, true, 1},
      {"not listed", {}, false, 0},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    Bancada b;
    b.iniciarVinculado();  // the first pass lists {A}
    {
      std::lock_guard t(b.q.mu);
      b.q.adaptadores = c.lista;
      b.q.dnsOK = c.listou;
    }
    b.disparar(10);
    b.esperarPassos("garantir local", 2);
    b.disparar(10);  // a third pass with the same list drops nothing more
    b.esperarPassos("garantir local", 3);
    b.eventos.esperarOcioso();
    b.terminar();
    EXPECT_EQ(b.contar("descartar conexoes"), c.descartes);
  }
}

// ---- Ticks ---------------------------------------------------------------------------------

TEST(Servico, TiquesDuranteUmaPassagemFicamRetidosUmPorTemporizador) {
  Bancada b;
  b.iniciarVinculado();
  {
    std::lock_guard t(b.q.mu);
    b.q.travarPasses = true;
  }
  b.disparar(10);
  b.q.esperar([&] { return b.q.passesEmCurso == 1; });
  for (int i = 0; i < 3; ++i) {
    b.disparar(10);
    b.disparar(300);
  }
  b.q.abrirTravas();
  b.esperarPassos("garantir local", 3);  // the start pass, the held-up one, one held tick
  b.esperarPassos("sinal periodico", 1);
  b.eventos.esperarOcioso();
  b.terminar();
  EXPECT_EQ(b.contar("garantir local"), 3u);
  EXPECT_EQ(b.contar("sinal periodico"), 1u);
}

TEST(Servico, DesinstalandoPulaAPassagemMasMantemOSinalPeriodico) {
  Bancada b;
  b.iniciarVinculado();
  b.disparar(10);
  b.eventos.esperarOcioso();
  EXPECT_EQ(b.contar("garantir local"), 2u);

  b.s->desinstalando = true;
  b.disparar(10);
  b.disparar(300);
  b.esperarPassos("sinal periodico true", 1);
  b.eventos.esperarOcioso();
  b.terminar();
  EXPECT_EQ(b.contar("garantir local"), 2u);
}

// Each step sets what the checks read, moves the clock and runs one 10-second pass. A drop of
// protection sends one early "periodico" heartbeat; a second drop within the minute waits for the
// minute's end, and is not told at all if protection came back meanwhile.
TEST(Servico, ProblemasTiramAProtecaoEAvisamCedoNoMaximoUmaVezPorMinuto) {
  const std::string hosts =
      "O arquivo hosts manda www.exemplo.test para 192.0.2.9, sem passar "
      "pelo Tessora.";
  const std::string nrpt =
      "Uma regra de resolução de nomes (NRPT) manda os nomes de "
      ".exemplo.test para 192.0.2.1, sem passar pelo Tessora.";
  const std::string adaptadores =
      "O DNS de algum adaptador de rede não pôde ser apontado para o Tessora.";
  const std::string porta =
      "Outro programa (intruso.exe, PID 912) ocupa a porta 48653 do painel do Tessora.";
  const std::string fimAFim =
      "Os nomes deste computador não estão passando pelo Tessora: outro servidor de DNS está "
      "respondendo no lugar dele.";
  using Mudanca = std::function<void(Bancada&)>;
  const Mudanca nada = [](Bancada&) {};
  const struct Passo {
    Mudanca mudar;
    std::chrono::seconds avanco;  // clock moved before the pass
    std::vector<std::string> problemas;
    size_t antecipados;  // early heartbeats sent so far
  } passos[] = {
      {[](Bancada& b) { b.verificacoes.definirHosts("192.0.2.9 www.exemplo.test\n"); },
       0s,
       {hosts},
       1},
      {[](Bancada& b) { b.verificacoes.definirHosts(""); }, 10s, {}, 1},
      {[](Bancada& b) {
         b.verificacoes.definirRegras({{{".exemplo.test"}, {"192.0.2.1"}}});
       },
       10s,
       {nrpt},
       1},
      {nada, 30s, {nrpt}, 1},  // 50 s after the first: still held
      {nada, 10s, {nrpt}, 2},  // the minute is over: told now
      {[](Bancada& b) { b.verificacoes.definirRegras({}); }, 10s, {}, 2},
      {[](Bancada& b) { b.q.dnsOK = false; }, 10s, {adaptadores}, 2},
      {[](Bancada& b) { b.q.dnsOK = true; }, 10s, {}, 2},  // back within the minute: nothing told
      {nada, 60s, {}, 2},
      // Two checks at once, listed in the checks' order; the end-to-end check is due again.
      {[](Bancada& b) {
         b.verificacoes.definirDono(DonoPorta{912, "intruso.exe"});
         b.q.sondaChega = false;
       },
       60s,
       {fimAFim, porta},
       3},
  };
  Bancada b;
  b.iniciarVinculado();
  size_t i = 0;
  for (const auto& p : passos) {
    SCOPED_TRACE(i++);
    {
      std::lock_guard t(b.q.mu);
      p.mudar(b);
    }
    b.relogio.avancar(p.avanco);
    b.disparar(10);
    b.eventos.esperarOcioso();
    b.esperarPassos("sinal periodico", p.antecipados);

    const RelatorioStatus r = b.s->status();
    EXPECT_EQ(std::get<std::vector<std::string>>(r.at("problemas")), p.problemas);
    EXPECT_EQ(std::get<bool>(r.at("protegido")), p.problemas.empty());
    EXPECT_EQ(b.s->protegido(), p.problemas.empty());
  }
  b.terminar();
  const auto r = b.roteiro();
  std::vector<std::string> sinais;
  std::copy_if(r.begin(), r.end(), std::back_inserter(sinais),
               [](const std::string& s) { return s.starts_with("sinal "); });
  EXPECT_THAT(sinais,
              ElementsAre("sinal iniciou true", "sinal periodico false", "sinal periodico false",
                          "sinal periodico false", "sinal parado false"));
  EXPECT_THAT(b.q.log, ::testing::Contains("proteção caiu: " + hosts));
}

// The end-to-end check: right after the start-up pass, then on the first pass 60 s or more after
// the last one, and after a resume's pass; each time a fresh name under the probe suffix, asked of
// the system's resolver and waited for at the proxy. Never in direct mode.
TEST(Servico, ChecagemFimAFimACadaMinutoComNomeNovo) {
  const std::string fimAFim =
      "Os nomes deste computador não estão passando pelo Tessora: outro servidor de DNS está "
      "respondendo no lugar dele.";
  const struct Passo {
    const char* nome;
    std::function<void(Bancada&)> evento;
    bool sondaChega;
    size_t sondas;      // checks run so far
    size_t periodicos;  // "periodico" heartbeats so far: the drop's early one, the resume's
    std::vector<std::string> problemas;
  } passos[] = {
      {"start-up", [](Bancada&) {}, true, 1, 0, {}},
      {"+10 s", [](Bancada& b) { b.relogio.avancar(10s), b.disparar(10); }, true, 1, 0, {}},
      {"+59 s", [](Bancada& b) { b.relogio.avancar(49s), b.disparar(10); }, true, 1, 0, {}},
      {"+60 s, not reaching the proxy",
       [](Bancada& b) { b.relogio.avancar(1s), b.disparar(10); },
       false,
       2,
       1,
       {fimAFim}},
      {"+70 s: the finding stays until the next check",
       [](Bancada& b) { b.relogio.avancar(10s), b.disparar(10); },
       true,
       2,
       1,
       {fimAFim}},
      {"resume", [](Bancada& b) { b.controlar(controleEnergia, energiaRetomar); }, true, 3, 2, {}},
  };
  Bancada b;
  b.iniciarVinculado();
  for (const auto& p : passos) {
    SCOPED_TRACE(p.nome);
    {
      std::lock_guard t(b.q.mu);
      b.q.sondaChega = p.sondaChega;
    }
    p.evento(b);
    b.eventos.esperarOcioso();
    // The resume task's heartbeat goes out after its check has set its finding.
    b.esperarPassos("sinal periodico", p.periodicos);
    b.q.esperar([&] { return b.q.sondasResolvidas.size() >= p.sondas; });
    {
      std::lock_guard t(b.q.mu);
      EXPECT_EQ(b.q.sondasEsperadas.size(), p.sondas);
      EXPECT_EQ(b.q.contar("sinal periodico"), p.periodicos);
    }
    EXPECT_EQ(std::get<std::vector<std::string>>(b.s->status().at("problemas")), p.problemas);
  }
  b.terminar();
  // One name per check, each fresh, each under the suffix, and the same name at both ends.
  std::set<std::string> nomes(b.q.sondasEsperadas.begin(), b.q.sondasEsperadas.end());
  EXPECT_EQ(nomes.size(), b.q.sondasEsperadas.size());
  EXPECT_THAT(b.q.sondasResolvidas, ::testing::UnorderedElementsAreArray(b.q.sondasEsperadas));
  for (const auto& n : nomes) {
    EXPECT_THAT(n, ::testing::MatchesRegex("[0-9a-f]{16}\\.sonda\\.tessora\\.invalid"));
  }
}

TEST(Servico, ModoDiretoNaoFazChecagemFimAFim) {
  Bancada b;
  b.q.erroOuvir = "listen udp 127.0.0.1:53: bind: address already in use";
  b.iniciar();
  b.relogio.avancar(120s);
  b.disparar(10);
  b.controlar(controleEnergia, energiaRetomar);
  b.terminar();
  EXPECT_THAT(b.q.sondasEsperadas, ::testing::IsEmpty());
  EXPECT_THAT(b.q.sondasResolvidas, ::testing::IsEmpty());
}

// ---- Heartbeats ----------------------------------------------------------------------------

TEST(Servico, SinaisSaemUmDeCadaVezComAProtecaoDoMomentoDoEnvio) {
  Bancada b;
  b.iniciarVinculado();
  b.prenderSinalEmCurso();
  // A resume whose pass finds the DNS wrong: its heartbeat waits for the one in flight.
  {
    std::lock_guard t(b.q.mu);
    b.q.dnsOK = false;
  }
  b.controlar(controleEnergia, energiaRetomar);
  b.esperarPassos("garantir local", 2);
  b.q.abrirTravas();
  b.esperarPassos("sinal periodico", 2);

  EXPECT_EQ(b.q.maxSinaisSimultaneos, 1);
  const auto r = b.roteiro();
  std::vector<std::string> periodicos;
  std::copy_if(r.begin(), r.end(), std::back_inserter(periodicos),
               [](const std::string& p) { return p.starts_with("sinal periodico"); });
  EXPECT_THAT(periodicos, ElementsAre("sinal periodico true", "sinal periodico false"));
}

TEST(Servico, DesvinculadoNaoEnviaSinalNenhumENemLoga) {
  Bancada b;
  b.q.erroSinal = "sem conexão com o servidor";
  b.iniciar();
  b.disparar(300);
  b.controlar(controleEnergia, energiaRetomar);
  b.controlar(controleEnergia, energiaSuspender);
  b.esperarPassos("garantir local", 2);
  b.terminar(controleDesligar);

  EXPECT_EQ(b.contar("sinal"), 0u);
  EXPECT_THAT(b.q.log, ElementsAre("Tessora 1.2.0 ativo (modo local)"));
}

TEST(Servico, CadaSinalQueFalhaEscreveUmaLinha) {
  const struct Caso {
    std::string erro;
    std::string texto;  // what the log shows of it
  } casos[] = {
      {"não foi possível conectar ao servidor", "não foi possível conectar ao servidor"},
      {"recusado para Bearer " + tokenTeste, "recusado para Bearer ***"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.erro);
    Bancada b;
    b.q.erroSinal = c.erro;
    b.iniciarVinculado();
    b.disparar(300);
    b.esperarPassos("sinal periodico", 1);
    b.controlar(controleEnergia, energiaSuspender);
    b.terminar();

    EXPECT_THAT(b.q.log,
                UnorderedElementsAre("Tessora 1.2.0 ativo (modo local)",
                                     "sinal (iniciou): " + c.texto, "sinal (periodico): " + c.texto,
                                     "sinal (suspenso): " + c.texto, "sinal (parado): " + c.texto));
    for (const auto& linha : b.q.log)
      EXPECT_EQ(linha.find(tokenTeste), std::string::npos);
  }
}

TEST(Servico, StatusTemSempreAsSeteChaves) {
  const struct Caso {
    bool vinculado;
    std::string json;
  } casos[] = {
      {false,
       R"({"dono":"","modo":"local","nome":"","problemas":[],"protegido":true,"versao":"1.2.0",)"
       R"("vinculado":false})"},
      {true,
       R"({"dono":"Ana \u003cLima\u003e","modo":"local","nome":"Sala","problemas":[],"protegido":true,)"
       R"("versao":"1.2.0",)"
       R"("vinculado":true})"},
  };
  for (const auto& c : casos) {
    Bancada b;
    if (c.vinculado) b.vincular(R"(,"nome":"Sala","dono":"Ana <Lima>")");
    b.iniciar();
    const RelatorioStatus r = b.s->status();
    EXPECT_EQ(r.size(), 7u);
    EXPECT_EQ(codificarObjeto(r), c.json);
  }
}

// ---- The event source ----------------------------------------------------------------------

// The real timer with a short period. Only lower bounds are checked against the clock (a wait
// never ends early); the upper bounds are the generous waits for the calls.
TEST(TemporizadorSistema, UmPeriodoAteOPrimeiroAtrasadosDescartadosParaAoDestruir) {
  using Relogio = std::chrono::steady_clock;
  constexpr auto periodo = 100ms;
  std::mutex mu;
  std::condition_variable cv;
  std::vector<Relogio::time_point> disparos;
  const Relogio::time_point inicio = Relogio::now();
  auto t = temporizadorSistema(periodo, [&] {
    size_t n;
    {
      std::lock_guard trava(mu);
      disparos.push_back(Relogio::now());
      n = disparos.size();
      cv.notify_all();
    }
    // The first call keeps the timer busy past three more due times.
    if (n == 1) std::this_thread::sleep_for(periodo * 7 / 2);
  });
  {
    std::unique_lock trava(mu);
    ASSERT_TRUE(cv.wait_for(trava, 20s, [&] { return disparos.size() >= 3; }));
  }
  t.reset();
  std::vector<Relogio::time_point> vistos;
  {
    std::lock_guard trava(mu);
    vistos = disparos;
  }
  EXPECT_GE(vistos[0] - inicio, periodo);
  // The due times passed during the first call were dropped: the next calls keep to the period's
  // grid after it instead of coming back to back.
  EXPECT_GE(vistos[1] - inicio, 5 * periodo);
  EXPECT_GE(vistos[2] - inicio, 6 * periodo);
  // Destroyed: no call follows.
  std::this_thread::sleep_for(3 * periodo);
  std::lock_guard trava(mu);
  EXPECT_EQ(disparos.size(), vistos.size());
}

TEST(FonteEventos, RetemUmTiquePorTemporizadorEEntregaPedidosEmOrdem) {
  FonteEventos f;
  for (int i = 0; i < 3; ++i)
    f.tique(Tique::dezSegundos);
  for (int i = 0; i < 2; ++i)
    f.tique(Tique::cincoMinutos);
  std::thread despachante([&] {
    EXPECT_TRUE(f.entregar({controleInterrogar, 1, {}}));
    EXPECT_TRUE(f.entregar({controleEnergia, 2, {}}));  // waits until the first is taken
  });

  std::multiset<EventoLaco::Tipo> tipos;
  std::vector<uint32_t> pedidos;
  for (int i = 0; i < 4; ++i) {
    EventoLaco ev = f.esperar();
    tipos.insert(ev.tipo);
    if (ev.tipo == EventoLaco::Tipo::controle) pedidos.push_back(ev.pedido.tipoEvento);
  }
  despachante.join();
  EXPECT_THAT(tipos, UnorderedElementsAre(EventoLaco::Tipo::controle, EventoLaco::Tipo::controle,
                                          EventoLaco::Tipo::tique10, EventoLaco::Tipo::tique300));
  EXPECT_THAT(pedidos, ElementsAre(1u, 2u));

  // Nothing else was kept: the next wait finds nothing ready.
  std::thread laco([&] { EXPECT_EQ(f.esperar().tipo, EventoLaco::Tipo::tique300); });
  f.esperarOcioso();
  f.tique(Tique::cincoMinutos);
  laco.join();

  // Once the loop has ended, a request is refused instead of waiting for ever.
  EXPECT_TRUE(f.entregar({controleParar, 0, {}}));
  std::thread tardio([&] { EXPECT_FALSE(f.entregar({controleInterrogar, 0, {}})); });
  f.fechar();
  tardio.join();
}

// ---- Uninstall -----------------------------------------------------------------------------

const std::string linhaLog = "log desinstalando a pedido do usuário (PIN conferido)";

std::string linhaRemocao(const std::string& programa, const std::string& dados) {
  return "cmd.exe /c \"ping -n 3 127.0.0.1 >nul & sc.exe stop Tessora & ping -n 4 127.0.0.1 >nul & "
         "taskkill /f /im tessora.exe & sc.exe delete Tessora & rd /s /q \"" +
         programa + "\" & rd /s /q \"" + dados + "\"\"";
}

// What an accepted uninstall does after the PIN, in this order.
std::vector<std::string> passosAceitos(const std::string& linha) {
  return {linhaLog,    "restaurar dns",     "remover politicas",
          "registros", "desativar Tessora", "iniciar cmd.exe " + linha};
}

TEST(Desinstalar, DesvinculadoNaoPedePINAoServidor) {
  for (const std::string pin : {"", "1234", "  "}) {
    SCOPED_TRACE("[" + pin + "]");
    Bancada b;
    b.iniciar();
    const size_t inicio = b.roteiro().size();
    const Erro erro = b.s->desinstalar(pin);
    EXPECT_TRUE(erro.ok()) << erro.texto();
    EXPECT_THAT(aPartirDe(b.roteiro(), inicio),
                ElementsAreArray(passosAceitos(
                    linhaRemocao("C:\\Program Files\\Tessora", "C:\\ProgramData\\Tessora"))));
    EXPECT_TRUE(b.s->desinstalando);
  }
}

TEST(Desinstalar, VinculadoAceitoOu410SegueNaOrdemESemSinalNaParada) {
  const struct Caso {
    const char* nome;
    std::string pin;      // as typed
    std::string enviado;  // as the server receives it
    Erro resposta;
  } casos[] = {
      {"aceito", "1234", "1234", Erro()},
      {"espaços Unicode em volta", " \t\u00a01234\u2003\n", "1234", Erro()},
      {"vazio", "", "", Erro()},
      {"410: já desinstalado", " 9876 ", "9876", Erro(erroAPI{410, "Este computador já saiu."})},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    Bancada b;
    b.q.respostaDesinstalar = c.resposta;
    b.iniciarVinculado();
    const size_t inicio = b.roteiro().size();
    const Erro erro = b.s->desinstalar(c.pin);
    EXPECT_TRUE(erro.ok()) << erro.texto();

    std::vector<std::string> esperado = {"api desinstalar " + tokenTeste + " [" + c.enviado + "]"};
    for (auto& p :
         passosAceitos(linhaRemocao("C:\\Program Files\\Tessora", "C:\\ProgramData\\Tessora")))
      esperado.push_back(p);
    EXPECT_THAT(aPartirDe(b.roteiro(), inicio), ElementsAreArray(esperado));

    // From now on the 10-second tick runs no pass, and the removal command's stop sends no
    // heartbeat.
    b.disparar(10);
    b.eventos.esperarOcioso();
    const size_t antesDaParada = b.roteiro().size();
    b.terminar();
    EXPECT_EQ(b.contar("garantir"), 1u);
    EXPECT_THAT(aPartirDe(b.roteiro(), antesDaParada),
                ElementsAre("status 3 0x0", "fechar", "parou 10s", "parou 300s"));
  }
}

TEST(Desinstalar, RecusaDoServidorVoltaIntactaENadaMuda) {
  const struct Caso {
    const char* nome;
    Erro resposta;
    int status;  // -1: not an API error
  } casos[] = {
      {"PIN errado", Erro(erroAPI{403, "PIN incorreto. Confira com seu cônjuge."}), 403},
      {"sem conexão", Erro(erroAPI{0, std::string(msgSemConexao)}), 0},
      {"409", Erro(erroAPI{409, "O servidor respondeu 409."}), 409},
      {"resposta que não se lê", Erro("json: unexpected end of input"), -1},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    Bancada b;
    b.q.respostaDesinstalar = c.resposta;
    b.iniciarVinculado();
    const size_t inicio = b.roteiro().size();
    const Erro erro = b.s->desinstalar("  4321 ");

    ASSERT_FALSE(erro.ok());
    EXPECT_EQ(erro.texto(), c.resposta.texto());
    if (c.status >= 0) {
      ASSERT_NE(erro.comoErroAPI(), nullptr);
      EXPECT_EQ(erro.comoErroAPI()->Status, c.status);
    } else {
      EXPECT_EQ(erro.comoErroAPI(), nullptr);
    }
    EXPECT_THAT(aPartirDe(b.roteiro(), inicio),
                ElementsAre("api desinstalar " + tokenTeste + " [4321]"));
    EXPECT_FALSE(b.s->desinstalando);

    // The service goes on enforcing, and a stop still sends its heartbeat.
    b.disparar(10);
    b.eventos.esperarOcioso();
    EXPECT_EQ(b.contar("garantir local"), 2u);
    b.terminar();
    EXPECT_EQ(b.contar("sinal parado"), 1u);
    EXPECT_THAT(b.q.log, ElementsAre("Tessora 1.2.0 ativo (modo local)"));
  }
}

TEST(Desinstalar, ComandoDeRemocaoComEspacosEFalhaAoIniciar) {
  Bancada b;
  {
    std::lock_guard t(b.q.mu);
    b.q.pastaPrograma = "D:\\Meus Programas\\Tessora";
    b.q.pastaDados = "C:\\Dados do Sistema\\Tessora";
    b.q.erroIniciar = Erro("cmd.exe: not found along the PATH");
  }
  b.iniciar();
  const Erro erro = b.s->desinstalar("");
  EXPECT_TRUE(erro.ok()) << erro.texto();
  // The start is tried, then its failure logged.
  const auto r = b.roteiro();
  ASSERT_GE(r.size(), 2u);
  EXPECT_EQ(r[r.size() - 2], "iniciar cmd.exe " + linhaRemocao("D:\\Meus Programas\\Tessora",
                                                               "C:\\Dados do Sistema\\Tessora"));
  EXPECT_THAT(b.q.log, ElementsAre("Tessora 1.2.0 ativo (modo local)",
                                   "desinstalando a pedido do usuário (PIN conferido)",
                                   "remoção agendada falhou: cmd.exe: not found along the PATH"));
  EXPECT_TRUE(b.s->desinstalando);
}

TEST(Desinstalar, OLogDizQuaisAdaptadoresVoltaramPeloRegistro) {
  Bancada b;
  b.imposicao.restauradosPeloRegistro = {
      {"{5C1E0A1B-0000-4000-8000-00000000A001}", "192.0.2.53,198.51.100.7"},
      {"{5C1E0A1B-0000-4000-8000-00000000A002}", ""}};
  b.iniciar();
  const size_t inicio = b.roteiro().size();
  ASSERT_TRUE(b.s->desinstalar("").ok());
  const std::vector<std::string> r = aPartirDe(b.roteiro(), inicio);
  ASSERT_GE(r.size(), 5u);
  EXPECT_THAT(std::vector<std::string>(r.begin(), r.begin() + 5),
              ElementsAre(linhaLog, "restaurar dns",
                          "log adaptador ausente restaurado pelo registro: "
                          "{5C1E0A1B-0000-4000-8000-00000000A001} (192.0.2.53,198.51.100.7)",
                          "log adaptador ausente restaurado pelo registro: "
                          "{5C1E0A1B-0000-4000-8000-00000000A002} (DHCP)",
                          "remover politicas"));
}

TEST(Desinstalar, PastaRecusadaSaiDoComandoEOLogDizQualEPorque) {
  Bancada b;
  {
    std::lock_guard t(b.q.mu);
    b.q.pastaPrograma = "C:\\";  // a broken ProgramFiles
  }
  b.iniciar();
  ASSERT_TRUE(b.s->desinstalar("").ok());
  EXPECT_EQ(b.roteiro().back(),
            "iniciar cmd.exe cmd.exe /c \"ping -n 3 127.0.0.1 >nul & sc.exe stop Tessora & "
            "ping -n 4 127.0.0.1 >nul & taskkill /f /im tessora.exe & sc.exe delete Tessora & "
            "rd /s /q \"C:\\ProgramData\\Tessora\"\"");
  EXPECT_THAT(b.q.log, ElementsAre("Tessora 1.2.0 ativo (modo local)",
                                   "desinstalando a pedido do usuário (PIN conferido)",
                                   "remoção agendada sem apagar \"C:\\\": raiz de unidade"));
}

// A gate for the runner's answering function: it holds every netsh command that points an adapter
// at the proxy while it is shut, and records when each command began and ended.
class Portao {
 public:
  Erro passar(const teste::ExecutorFalso::Chamada& c) {
    std::string linha = c.programa;
    for (const auto& a : c.argumentos)
      linha += " " + a;
    const bool forca = linha.find("address=127.0.0.1") != std::string::npos;
    std::unique_lock t(mu_);
    eventos_.push_back("inicio " + linha);
    if (forca) {
      ++presos_;
      cv_.notify_all();
      cv_.wait(t, [&] { return !fechado_; });
      --presos_;
    }
    eventos_.push_back("fim " + linha);
    return Erro();
  }
  void fechar() {
    std::lock_guard t(mu_);
    fechado_ = true;
  }
  void abrir() {
    std::lock_guard t(mu_);
    fechado_ = false;
    cv_.notify_all();
  }
  void esperarPresos(int n) {
    std::unique_lock t(mu_);
    ASSERT_TRUE(cv_.wait_for(t, 60s, [&] { return presos_ == n; }));
  }
  std::vector<std::string> eventos() {
    std::lock_guard t(mu_);
    return eventos_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool fechado_ = false;
  int presos_ = 0;
  std::vector<std::string> eventos_;
};

TEST(Desinstalar, PassesEmCursoNaoMudamAdaptadorDepoisQueARestauracaoComeca) {
  Bancada b;
  teste::AdaptadoresFalsos adaptadores;
  const auto errado = EnderecoIP::v4(192, 0, 2, 53);
  adaptadores.definir({{"{A1}", "Ethernet", {errado}, false}, {"{B2}", "Wi-Fi", {errado}, false}});
  teste::ExecutorFalso executor;
  Portao portao;
  executor.responder([&](const teste::ExecutorFalso::Chamada& c) { return portao.passar(c); });
  teste::RegistroFalso registro;
  ImposicaoAdaptadores real(adaptadores, executor, registro, b.estado);
  b.outraImposicao = &real;
  b.iniciar();  // the start pass sets both adapters and applies the policies

  // A resume task's pass and the loop's pass, each held in its first netsh command.
  portao.fechar();
  b.controlar(controleEnergia, energiaRetomar);
  portao.esperarPresos(1);
  b.disparar(10);
  portao.esperarPresos(2);

  std::thread pedido([&] { EXPECT_TRUE(b.s->desinstalar("").ok()); });
  while (!real.dns.restaurando())
    std::this_thread::sleep_for(1ms);
  portao.abrir();
  pedido.join();
  b.eventos.esperarOcioso();
  // Later passes: a tick (skipped by the loop) and another resume (changes nothing).
  b.disparar(10);
  b.controlar(controleEnergia, energiaRetomarAutomatico);
  b.esperarPassos("dormir", 2);
  b.terminar();  // waits for the resume tasks

  const auto ev = portao.eventos();
  const auto restauracao = std::find_if(ev.begin(), ev.end(), [](const std::string& e) {
    return e.starts_with("inicio netsh") && e.find("source=dhcp") != std::string::npos;
  });
  ASSERT_NE(restauracao, ev.end());
  for (auto i = ev.begin(); i != ev.end(); ++i) {
    if (i->find("address=127.0.0.1") == std::string::npos) continue;
    EXPECT_LT(i, restauracao) << *i;
  }
  // Two passes held in the first adapter; neither went on to the second.
  EXPECT_EQ(std::count(ev.begin(), restauracao,
                       "inicio netsh interface ipv4 set dnsservers name=Wi-Fi source=static "
                       "address=127.0.0.1 register=none validate=no"),
            1);
  // Each adapter's last command puts it back; no policy is left.
  for (const std::string nome : {"Ethernet", "Wi-Fi"}) {
    const auto ultimo = std::find_if(ev.rbegin(), ev.rend(), [&](const std::string& e) {
      return e.starts_with("fim netsh") && e.find("name=" + nome + " ") != std::string::npos;
    });
    ASSERT_NE(ultimo, ev.rend());
    EXPECT_EQ(*ultimo, "fim netsh interface ipv6 set dnsservers name=" + nome + " source=dhcp");
  }
  for (const auto& p : politicasTexto)
    EXPECT_FALSE(registro.valor(std::string(p.chave), std::string(p.nome))) << p.nome;
  for (const auto& p : politicasNumero)
    EXPECT_FALSE(registro.valor(std::string(p.chave), std::string(p.nome))) << p.nome;
  EXPECT_FALSE(registro.existe(std::string(chaveDoHFirefox)));
}

}  // namespace
}  // namespace tessora

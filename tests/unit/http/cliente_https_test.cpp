// The pinned HTTPS client against the stand-in over real TLS on loopback: pinning and certificate
// checks, no proxy, HTTP/2 and connection reuse, gzip, redirects, body limits, failures, and the
// promise that every request is answered exactly once.
#include "cliente_https.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <tuple>

#include "cliente_https.h"
#include "log.h"
#include "suite_standin.h"

// Scripted answers name only the fields that matter to each case.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace tessora {
namespace {

using std::chrono::milliseconds;
using teste::OpcoesStandIn;
using teste::RespostaRoteiro;
using teste::StandIn;
using teste::SuiteComStandIn;

TEST(DiscarServico, FixaSoOsDoisNomesComQualquerCaixaEPorta) {
  const ConfigCliente config{{"api.tessora.test", "dns.tessora.test"}, "127.0.0.2", ""};
  const struct Caso {
    const char* endereco;
    const char* alvo;  // null: the address cannot be split
    bool fixado;
  } casos[] = {
      {"api.tessora.test:443", "127.0.0.2:443", true},
      {"DNS.Tessora.TEST:443", "127.0.0.2:443", true},
      {"api.tessora.test:8443", "127.0.0.2:8443", true},
      {"api.tessora.test.:443", "api.tessora.test.:443", false},  // trailing dot: another name
      {"x.api.tessora.test:443", "x.api.tessora.test:443", false},
      {"api.tessora.tes:443", "api.tessora.tes:443", false},
      {"127.0.0.2:443", "127.0.0.2:443", false},
      {"[::1]:443", "[::1]:443", false},
      {"api.tessora.test", nullptr, false},
      {"[::1:443", nullptr, false},
      {"a:b:443", nullptr, false},
  };
  for (const auto& c : casos) {
    const Resultado<Discagem> d = discarServico(c.endereco, config);
    if (c.alvo == nullptr) {
      EXPECT_FALSE(d.ok()) << c.endereco;
      continue;
    }
    ASSERT_TRUE(d.ok()) << c.endereco << ": " << d.erro().texto();
    EXPECT_EQ(d->alvo, c.alvo) << c.endereco;
    EXPECT_EQ(d->fixado, c.fixado) << c.endereco;
  }
  const ConfigCliente v6{{"api.tessora.test"}, "2001:db8::1", ""};
  EXPECT_EQ(discarServico("api.tessora.test:443", v6)->alvo, "[2001:db8::1]:443");
}

// The made-up names (and one the certificate does not carry) are pinned at the stand-in, which
// listens on an ephemeral port; nothing resolves these names otherwise.
class ClienteHTTPS : public SuiteComStandIn {
 protected:
  static ConfigCliente config() {
    return ConfigCliente{{"api.tessora.test", "dns.tessora.test", "outro.invalid"},
                         "127.0.0.1",
                         standin().arquivoCA()};
  }
  static PedidoHTTP pedido(std::string url, std::string corpo = "{}") {
    PedidoHTTP p;
    p.url = std::move(url);
    p.corpo = std::move(corpo);
    p.cabecalhos = {{"Content-Type", "application/json"}};
    return p;
  }
  std::string url(std::string_view host, std::string_view caminho) const {
    return standin().url(host, caminho);
  }

  std::unique_ptr<ClienteHTTP> cliente_ = novoClienteHTTP(config());
};

TEST_F(ClienteHTTPS, NomesFixadosChegamPeloNomeDaURL) {
  const struct Caso {
    const char* host;
    const char* sni;
  } casos[] = {
      {"api.tessora.test", "api.tessora.test"},
      {"dns.tessora.test", "dns.tessora.test"},
      {"API.Tessora.TEST", "api.tessora.test"},
  };
  for (const auto& c : casos) {
    standin().limpar();
    const auto r = cliente_->enviarEEsperar(pedido(url(c.host, "/agent/heartbeat")));
    ASSERT_TRUE(r.ok()) << c.host << ": " << r.erro().texto();
    EXPECT_EQ(r->status, 200) << c.host;
    const auto gravados = standin().pedidos();
    ASSERT_EQ(gravados.size(), 1u) << c.host;
    EXPECT_EQ(gravados[0].sni, c.sni);
    EXPECT_EQ(gravados[0].autoridade, c.host + (":" + std::to_string(standin().portaHTTPS())));
  }
}

// Each reaches the stand-in, whose certificate does not carry the name asked for, and sends no
// request there. (A name that only DNS would know is not tried: lookups must not leave the
// machine. The rule's table covers the trailing dot.)
TEST_F(ClienteHTTPS, OCertificadoEChecadoPeloNomeDaURL) {
  const char* hosts[] = {
      "outro.invalid",  // pinned, but the certificate is for other names
      "127.0.0.1",      // the certificate carries no address
      "localhost",      // not pinned: found in the hosts file, then refused by name
  };
  for (const char* host : hosts) {
    standin().limpar();
    const auto r = cliente_->enviarEEsperar(pedido(url(host, "/agent/heartbeat")));
    EXPECT_FALSE(r.ok()) << host;
    const auto n = standin().contadores();
    EXPECT_EQ(n.tcp, 1) << host;
    EXPECT_EQ(n.pedidos, 0) << host;
  }
}

TEST(ClienteHTTPSSoIPv4, UmServidorSoEmIPv6NaoEAlcancado) {
  StandIn v6({.endereco = "::1"});
  auto cliente = novoClienteHTTP({{}, "", v6.arquivoCA()});
  // "localhost" names ::1 too, but only its IPv4 address is dialled, where nothing listens.
  const auto r = cliente->enviarEEsperar(
      {.url = v6.url("localhost", "/agent/heartbeat"), .cabecalhos = {}, .corpo = "{}"});
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(v6.contadores().tcp, 0);
}

TEST_F(ClienteHTTPS, IgnoraOProxyDoAmbiente) {
  const char* variaveis[] = {"https_proxy", "HTTPS_PROXY", "http_proxy", "ALL_PROXY", "all_proxy"};
  for (const char* v : variaveis)
    ::setenv(v, "http://127.0.0.1:9", 1);
  ::unsetenv("no_proxy");
  ::unsetenv("NO_PROXY");
  auto cliente = novoClienteHTTP(config());
  const auto r = cliente->enviarEEsperar(pedido(url("api.tessora.test", "/agent/heartbeat")));
  for (const char* v : variaveis)
    ::unsetenv(v);
  ASSERT_TRUE(r.ok()) << r.erro().texto();
  EXPECT_EQ(r->status, 200);
}

// Many requests at once from several threads: every one is answered exactly once, over one
// HTTP/2 connection per host name and engine, which later requests reuse.
TEST_F(ClienteHTTPS, MuitosPedidosDividemUmaConexaoH2PorNome) {
  constexpr int porThread = 40;
  const std::string hosts[] = {"api.tessora.test", "dns.tessora.test"};
  std::atomic<int> ok{0};
  std::atomic<int> chamadas{0};
  std::promise<void> todos;
  const int total = 2 * 2 * porThread;
  auto rodada = [&] {
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
      threads.emplace_back([&, i] {
        for (int j = 0; j < porThread; ++j) {
          cliente_->enviar(pedido(url(hosts[i % 2], "/agent/heartbeat")),
                           [&](Resultado<RespostaHTTP> r) {
                             if (r.ok() && r->status == 200 && r->versaoHTTP == 2) ++ok;
                             if (++chamadas == total) todos.set_value();
                           });
        }
      });
    }
    for (auto& t : threads)
      t.join();
  };
  rodada();
  ASSERT_EQ(todos.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(ok, total);

  // Each connection carried one name only, and each name at most one connection per engine.
  std::map<int, std::set<std::string>> nomesPorConexao;
  std::map<std::string, int> conexoesPorNome;
  for (const auto& p : standin().pedidos())
    nomesPorConexao[p.conexao].insert(p.sni);
  for (const auto& [conexao, nomes] : nomesPorConexao) {
    EXPECT_EQ(nomes.size(), 1u) << "connection " << conexao;
    ++conexoesPorNome[*nomes.begin()];
  }
  for (const std::string& h : hosts) {
    EXPECT_GE(conexoesPorNome[h], 1) << h;
    EXPECT_LE(conexoesPorNome[h], 2) << h;
  }
  const auto n = standin().contadores();
  EXPECT_EQ(n.conexoes, static_cast<int>(nomesPorConexao.size()));
  EXPECT_EQ(n.h2, n.conexoes);

  // Idle connections are picked up again.
  for (int i = 0; i < 4; ++i) {
    const auto r = cliente_->enviarEEsperar(pedido(url(hosts[i % 2], "/agent/heartbeat")));
    ASSERT_TRUE(r.ok()) << r.erro().texto();
  }
  EXPECT_EQ(standin().contadores().conexoes, n.conexoes);
}

// Past the streams of one connection, a burst must not dial a connection per request.
TEST_F(ClienteHTTPS, RajadaAlemDosFluxosDeUmaConexaoAbrePoucasConexoes) {
  constexpr int total = 400;
  std::atomic<int> ok{0};
  std::atomic<int> chamadas{0};
  std::promise<void> todos;
  for (int i = 0; i < total; ++i) {
    cliente_->enviar(pedido(url("dns.tessora.test", "/agent/heartbeat")),
                     [&](Resultado<RespostaHTTP> r) {
                       if (r.ok() && r->status == 200) ++ok;
                       if (++chamadas == total) todos.set_value();
                     });
  }
  ASSERT_EQ(todos.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_EQ(ok, total);
  EXPECT_LE(standin().contadores().conexoes, 8);
}

TEST_F(ClienteHTTPS, PedeGzipEDescomprimeSalvoQuandoOChamadorEscolheACodificacao) {
  const std::string texto(5000, 'x');
  standin().roteiro("/g", {.corpo = texto, .gzip = true});
  auto r = cliente_->enviarEEsperar(pedido(url("api.tessora.test", "/g")));
  ASSERT_TRUE(r.ok()) << r.erro().texto();
  EXPECT_EQ(r->corpo, texto);
  auto gravados = standin().pedidos();
  ASSERT_EQ(gravados.size(), 1u);
  ASSERT_NE(gravados[0].cabecalho("accept-encoding"), nullptr);
  EXPECT_EQ(*gravados[0].cabecalho("accept-encoding"), "gzip");

  standin().limpar();
  standin().roteiro("/g", {.corpo = texto, .gzip = true});
  PedidoHTTP p = pedido(url("api.tessora.test", "/g"));
  p.cabecalhos.emplace_back("Accept-Encoding", "identity");
  r = cliente_->enviarEEsperar(p);
  ASSERT_TRUE(r.ok()) << r.erro().texto();
  ASSERT_GE(r->corpo.size(), 2u);
  EXPECT_EQ(r->corpo.substr(0, 2), "\x1f\x8b");  // left as it came
  gravados = standin().pedidos();
  ASSERT_EQ(gravados.size(), 1u);
  EXPECT_EQ(*gravados[0].cabecalho("accept-encoding"), "identity");
}

TEST_F(ClienteHTTPS, RedirecionamentoERecusadoSemSegui_lo) {
  // Wherever it points, a redirect ends the exchange with an error: the request (the PIN, the
  // token, a DNS query) goes nowhere else.
  const struct Caso {
    int status;
    std::string destino;
  } casos[] = {
      {301, "/outro"},
      {302, url("dns.tessora.test", "/volta")},
      {303, "http://127.0.0.1:9/"},
      {307, "https://127.0.0.1:9/"},
      {308, url("api.tessora.test", "/r1")},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.status);
    standin().limpar();
    standin().roteiro("/r", {.status = c.status, .cabecalhos = {{"location", c.destino}}});
    standin().roteiro("/outro", {.corpo = "não"});
    standin().roteiro("/volta", {.corpo = "não"});
    standin().roteiro("/r1", {.corpo = "não"});
    const auto r = cliente_->enviarEEsperar(pedido(url("api.tessora.test", "/r"), "pin"));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.erro().texto().rfind("redirecionamento recusado: " + std::to_string(c.status), 0),
              0u)
        << r.erro().texto();
    EXPECT_EQ(standin().pedidos().size(), 1u);
  }
}

TEST_F(ClienteHTTPS, SoHTTPS) {
  // Plain http, whatever the letter case and even to a pinned name, never leaves the client.
  const std::string porta = std::to_string(standin().portaHTTPS());
  for (const std::string& u :
       {"http://api.tessora.test:" + porta + "/x", "HTTP://127.0.0.1:" + porta + "/x",
        "ftp://api.tessora.test:" + porta + "/x", "api.tessora.test:" + porta + "/x"}) {
    SCOPED_TRACE(u);
    const auto r = cliente_->enviarEEsperar(pedido(u, "pin"));
    ASSERT_FALSE(r.ok());
  }
  EXPECT_EQ(standin().contadores().tcp, 0);
}

TEST_F(ClienteHTTPS, LimitesDoCorpo) {
  const struct Caso {
    const char* nome;
    int status;
    size_t tamanho;
    size_t limite;
    bool so200;
    size_t lido;
    const char* textoStatus;
  } casos[] = {
      {"exato", 200, 65535, 65535, true, 65535, "200 OK"},
      {"um a mais", 200, 65536, 65535, true, 65535, "200 OK"},
      {"muito maior", 200, 3 * 1024 * 1024, 1024 * 1024, false, 1024 * 1024, "200 OK"},
      {"sem limite", 200, 200000, 0, false, 200000, "200 OK"},
      {"404 nao lido", 404, 100, 65535, true, 0, "404 Not Found"},
      {"404 lido", 404, 100, 65535, false, 100, "404 Not Found"},
      {"503 nao lido", 503, 70000, 65535, true, 0, "503 Service Unavailable"},
  };
  for (const auto& c : casos) {
    std::string corpo(c.tamanho, 'a');
    for (size_t i = 0; i < corpo.size(); i += 7)
      corpo[i] = static_cast<char>('0' + i % 10);
    standin().roteiro("/c", {.status = c.status, .corpo = corpo});
    PedidoHTTP p = pedido(url("dns.tessora.test", "/c"));
    p.limiteCorpo = c.limite;
    p.corpoSo200 = c.so200;
    const auto r = cliente_->enviarEEsperar(p);
    ASSERT_TRUE(r.ok()) << c.nome << ": " << r.erro().texto();
    EXPECT_EQ(r->status, c.status) << c.nome;
    EXPECT_EQ(r->textoStatus, c.textoStatus) << c.nome;
    EXPECT_TRUE(r->erroLeitura.ok()) << c.nome << ": " << r->erroLeitura.texto();
    EXPECT_EQ(r->corpo, corpo.substr(0, c.lido)) << c.nome;
  }
  // Cutting a body short resets only its stream: the connection goes on serving (one connection
  // for each of the client's two engines).
  EXPECT_LE(standin().contadores().conexoes, 2);
}

TEST_F(ClienteHTTPS, FalhasAntesEDepoisDaResposta) {
  auto cliente = novoClienteHTTP([] {
    ConfigCliente c = config();
    c.limiteTotal = milliseconds(700);
    return c;
  }());
  // No answer at all: the exchange fails.
  standin().roteiro("/lento", {.atrasoMs = 3000});
  EXPECT_FALSE(cliente->enviarEEsperar(pedido(url("api.tessora.test", "/lento"))).ok());
  standin().roteiro("/cai", {.derrubar = true});
  EXPECT_FALSE(cliente->enviarEEsperar(pedido(url("api.tessora.test", "/cai"))).ok());
  EXPECT_FALSE(cliente->enviarEEsperar(pedido("https://api.tessora.test:1/x")).ok());
  EXPECT_FALSE(cliente->enviarEEsperar(pedido("isto não é uma URL")).ok());
  // A redirect is no answer of its own: when its target fails, the exchange fails.
  standin().roteiro("/para-lugar-nenhum",
                    {.status = 302, .cabecalhos = {{"location", "https://api.tessora.test:1/"}}});
  EXPECT_FALSE(cliente->enviarEEsperar(pedido(url("api.tessora.test", "/para-lugar-nenhum"))).ok());

  // The answer came but its body did not: a read error beside the status.
  standin().roteiro("/corpo-lento", {.corpo = "tarde", .atrasoCorpoMs = 3000});
  const auto r = cliente->enviarEEsperar(pedido(url("api.tessora.test", "/corpo-lento")));
  ASSERT_TRUE(r.ok()) << r.erro().texto();
  EXPECT_EQ(r->status, 200);
  EXPECT_FALSE(r->erroLeitura.ok());
  EXPECT_EQ(r->corpo, "");
}

// A request that may go twice goes again when its connection gave no answer in time or broke
// under it; an answer, whatever its status, is final.
TEST_F(ClienteHTTPS, PedidoQuePodeIrDuasVezesSoRepeteSemResposta) {
  const struct Caso {
    const char* nome;
    RespostaRoteiro primeira;
    int status;
    int tentativas;
  } casos[] = {
      {"status 503", {.status = 503}, 503, 1},
      {"connection dropped", {.derrubar = true}, 200, 2},
      {"no answer in time", {.atrasoMs = 3000}, 200, 2},
  };
  for (const auto& c : casos) {
    standin().limpar();
    standin().roteiro("/agent/heartbeat", c.primeira);
    PedidoHTTP p = pedido(url("api.tessora.test", "/agent/heartbeat"));
    p.limite = milliseconds(600);
    p.repetirUmaVez = true;
    const auto r = cliente_->enviarEEsperar(p);
    ASSERT_TRUE(r.ok()) << c.nome << ": " << r.erro().texto();
    EXPECT_EQ(r->status, c.status) << c.nome;
    EXPECT_EQ(r->tentativas, c.tentativas) << c.nome;
  }
  // Twice without an answer is a failure.
  standin().roteiro("/lento", {.atrasoMs = 3000});
  standin().roteiro("/lento", {.atrasoMs = 3000});
  PedidoHTTP p = pedido(url("api.tessora.test", "/lento"));
  p.limite = milliseconds(300);
  p.repetirUmaVez = true;
  EXPECT_FALSE(cliente_->enviarEEsperar(p).ok());
  EXPECT_EQ(standin().pedidos("/lento").size(), 2u);
}

TEST_F(ClienteHTTPS, CabecalhoComQuebraDeLinhaNaoSai) {
  PedidoHTTP p = pedido(url("api.tessora.test", "/agent/heartbeat"));
  p.cabecalhos.emplace_back("Authorization", "Bearer x\r\nX-Injetado: 1");
  EXPECT_FALSE(cliente_->enviarEEsperar(p).ok());
  EXPECT_EQ(standin().contadores().pedidos, 0);
}

// Requests that carry the same headers share the list sent for them; each request must still go
// out with its own, whatever came before it on either engine.
TEST_F(ClienteHTTPS, CadaPedidoSaiComOsSeusCabecalhos) {
  const std::pair<std::string, std::string> json{"Content-Type", "application/json"};
  const struct Caso {
    std::vector<std::pair<std::string, std::string>> cabecalhos;
    const char* autorizacao;  // null: none sent
    const char* codificacao;
  } casos[] = {
      {{json, {"Authorization", "Bearer a"}}, "Bearer a", "gzip"},
      {{json, {"Authorization", "Bearer a"}}, "Bearer a", "gzip"},
      {{json, {"Authorization", "Bearer b"}}, "Bearer b", "gzip"},
      {{json, {"Authorization", "Bearer b"}}, "Bearer b", "gzip"},
      {{json, {"Accept-Encoding", "identity"}}, nullptr, "identity"},
      {{json}, nullptr, "gzip"},
      {{json, {"Accept-Encoding", "identity"}}, nullptr, "identity"},
      {{json, {"Authorization", "Bearer a"}}, "Bearer a", "gzip"},
  };
  for (const auto& c : casos) {
    PedidoHTTP p = pedido(url("api.tessora.test", "/agent/heartbeat"));
    p.cabecalhos = c.cabecalhos;
    ASSERT_TRUE(cliente_->enviarEEsperar(p).ok());
  }
  const auto pedidos = standin().pedidos();
  ASSERT_EQ(pedidos.size(), std::size(casos));
  for (size_t i = 0; i < pedidos.size(); ++i) {
    const std::string* a = pedidos[i].cabecalho("authorization");
    const std::string* e = pedidos[i].cabecalho("accept-encoding");
    EXPECT_EQ(a ? *a : "-", casos[i].autorizacao ? casos[i].autorizacao : "-") << i;
    EXPECT_EQ(e ? *e : "-", casos[i].codificacao) << i;
  }
}

TEST_F(ClienteHTTPS, DestruirComPedidosEmCursoConcluiCadaUmUmaVez) {
  constexpr int n = 30;
  std::mutex mu;
  std::vector<int> vezes(n, 0);
  std::atomic<int> erros{0};
  for (int i = 0; i < n; ++i)
    standin().roteiro("/espera", {.atrasoMs = 20000});
  {
    auto cliente = novoClienteHTTP(config());
    for (int i = 0; i < n; ++i) {
      cliente->enviar(pedido(url("api.tessora.test", "/espera")),
                      [&, i](Resultado<RespostaHTTP> r) {
                        std::lock_guard t(mu);
                        ++vezes[static_cast<size_t>(i)];
                        if (!r.ok()) ++erros;
                      });
    }
    // Destroyed while the requests wait for their answers, or are still queued.
    while (standin().contadores().pedidos == 0)
      std::this_thread::sleep_for(milliseconds(10));
  }
  std::lock_guard t(mu);
  EXPECT_EQ(erros, n);
  EXPECT_TRUE(std::all_of(vezes.begin(), vezes.end(), [](int v) { return v == 1; }));
}

// A request refused before it reaches curl (a header with a line break, as a token from a
// hand-edited state file could carry) must not cost its engine the pins: every request after it
// still goes to the pinned address. "localhost" stands in for a pinned name because the hosts file
// knows it (at 127.0.0.1), so a lost pin shows without a lookup leaving the machine: the stand-in
// listens on 127.0.0.2 only, where nothing but the pin leads. Its certificate does not carry
// "localhost", so the handshakes fail; what counts is that each request reached it.
TEST(ClienteHTTPSFixacao, PedidoRecusadoAntesDoCurlNaoLevaOsPinos) {
  StandIn s(OpcoesStandIn{"127.0.0.2"});
  auto cliente = novoClienteHTTP(ConfigCliente{{"localhost"}, "127.0.0.2", s.arquivoCA()});
  PedidoHTTP recusado;
  recusado.url = s.url("localhost", "/agent/heartbeat");
  recusado.cabecalhos = {{"Authorization", "Bearer x\r\nX-Injetado: 1"}};
  // Requests are dealt to the engines in turn: one refused request for each.
  EXPECT_FALSE(cliente->enviarEEsperar(recusado).ok());
  EXPECT_FALSE(cliente->enviarEEsperar(recusado).ok());
  EXPECT_EQ(s.contadores().tcp, 0);

  constexpr int n = 4;
  PedidoHTTP normal = recusado;
  normal.cabecalhos = {{"Content-Type", "application/json"}};
  for (int i = 0; i < n; ++i) {
    std::ignore = cliente->enviarEEsperar(normal);  // refused by name, after reaching the pin
  }
  EXPECT_EQ(s.contadores().tcp, n);
}

// An engine whose loop fails mid-flight answers the requests it held with an error and goes on
// with a fresh multi handle; no later request is lost to it.
TEST_F(ClienteHTTPS, MotorQueFalhaNoMeioDoCaminhoSeRecupera) {
  std::mutex muLog;
  std::vector<std::string> linhas;
  definirDestinoLog([&](std::string_view linha) {
    std::lock_guard t(muLog);
    linhas.emplace_back(linha);
  });
  std::atomic<bool> falhar{false};
  ConfigCliente c = config();
  c.aoGirarMotor = [&falhar] {
    if (falhar.exchange(false)) throw std::runtime_error("falha de teste");
  };
  auto cliente = novoClienteHTTP(c);
  for (int i = 0; i < 2; ++i)
    ASSERT_TRUE(cliente->enviarEEsperar(pedido(url("api.tessora.test", "/agent/heartbeat"))).ok());

  // One slow request in flight on each engine, then a fault in whichever engine turns next.
  standin().limpar();
  standin().roteiro("/espera", {.atrasoMs = 1500});
  standin().roteiro("/espera", {.atrasoMs = 1500});
  std::vector<std::future<Resultado<RespostaHTTP>>> lentos;
  for (int i = 0; i < 2; ++i) {
    auto p = std::make_shared<std::promise<Resultado<RespostaHTTP>>>();
    lentos.push_back(p->get_future());
    cliente->enviar(pedido(url("api.tessora.test", "/espera")),
                    [p](Resultado<RespostaHTTP> r) { p->set_value(std::move(r)); });
  }
  while (standin().contadores().pedidos < 2)
    std::this_thread::sleep_for(milliseconds(10));
  falhar = true;
  std::ignore = cliente->enviarEEsperar(pedido(url("api.tessora.test", "/agent/heartbeat")));
  int falharam = 0;
  for (auto& f : lentos) {
    if (!f.get().ok()) ++falharam;
  }
  EXPECT_EQ(falharam, 1);

  for (int i = 0; i < 8; ++i) {
    const auto r = cliente->enviarEEsperar(pedido(url("api.tessora.test", "/agent/heartbeat")));
    EXPECT_TRUE(r.ok()) << i << ": " << r.erro().texto();
  }
  cliente.reset();
  definirDestinoLog(
      [](std::string_view linha) { std::fwrite(linha.data(), 1, linha.size(), stderr); });
  ASSERT_EQ(linhas.size(), 1u);
  EXPECT_NE(linhas[0].find("cliente HTTP: motor reiniciado após uma falha: falha de teste"),
            std::string::npos)
      << linhas[0];
}

// Past the limit of requests in flight a request fails at once instead of queueing behind others
// for an upstream that answers nothing; once they are answered, requests go through again.
TEST_F(ClienteHTTPS, AlemDoLimiteEmCursoFalhaNaHora) {
  ConfigCliente c = config();
  c.maxEmCurso = 4;  // two for each engine
  auto cliente = novoClienteHTTP(c);
  constexpr int n = 4;
  for (int i = 0; i < n; ++i)
    standin().roteiro("/espera", {.atrasoMs = 1500});
  std::vector<std::future<Resultado<RespostaHTTP>>> lentos;
  for (int i = 0; i < n; ++i) {
    auto p = std::make_shared<std::promise<Resultado<RespostaHTTP>>>();
    lentos.push_back(p->get_future());
    cliente->enviar(pedido(url("api.tessora.test", "/espera")),
                    [p](Resultado<RespostaHTTP> r) { p->set_value(std::move(r)); });
  }
  for (int i = 0; i < 2; ++i) {  // one for each engine
    const auto r = cliente->enviarEEsperar(pedido(url("api.tessora.test", "/agent/heartbeat")));
    ASSERT_FALSE(r.ok()) << i;
    EXPECT_EQ(r.erro().texto(), "o cliente HTTP está sobrecarregado");
  }
  for (auto& f : lentos) {
    const auto r = f.get();
    EXPECT_TRUE(r.ok()) << r.erro().texto();
  }
  for (int i = 0; i < 2; ++i) {
    const auto r = cliente->enviarEEsperar(pedido(url("api.tessora.test", "/agent/heartbeat")));
    EXPECT_TRUE(r.ok()) << i << ": " << r.erro().texto();
  }
  EXPECT_EQ(standin().pedidos("/agent/heartbeat").size(), 2u);
}

// ---- A connection that stops answering -----------------------------------------------------

// A TCP relay on loopback between the client and the stand-in that can freeze the connections
// open now: from then on what the client sends on them is read and dropped, and nothing comes
// back, as when a network path dies without a word. It notes what each connection still got from
// the client, and whether the client ended it.
class Retransmissor {
 public:
  struct Conexao {
    size_t bytesAposCongelar = 0;
    bool clienteEncerrou = false;
    bool congelada = false;
  };

  explicit Retransmissor(int portaDestino) : destino_(portaDestino) {
    ouvinte_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    if (ouvinte_ < 0 || ::bind(ouvinte_, reinterpret_cast<sockaddr*>(&a), n) != 0 ||
        ::listen(ouvinte_, 16) != 0 || ::getsockname(ouvinte_, reinterpret_cast<sockaddr*>(&a), &n))
      throw std::runtime_error("retransmissor: não abriu");
    porta_ = ntohs(a.sin_port);
    aceitar_ = std::thread([this] { aceitar(); });
  }
  ~Retransmissor() {
    parar_ = true;
    aceitar_.join();
    for (auto& t : fios_)
      t.join();
    ::close(ouvinte_);
  }
  Retransmissor(const Retransmissor&) = delete;
  Retransmissor& operator=(const Retransmissor&) = delete;

  int porta() const { return porta_; }
  void congelarTodas() {
    std::lock_guard t(mu_);
    for (auto& c : conexoes_)
      c.congelada = true;
  }
  std::vector<Conexao> conexoes() const {
    std::lock_guard t(mu_);
    return conexoes_;
  }

 private:
  void aceitar() {
    while (!parar_) {
      pollfd p{ouvinte_, POLLIN, 0};
      if (::poll(&p, 1, 20) != 1) continue;
      const int cliente = ::accept4(ouvinte_, nullptr, nullptr, SOCK_CLOEXEC);
      if (cliente < 0) continue;
      const int servidor = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a.sin_port = htons(static_cast<uint16_t>(destino_));
      if (::connect(servidor, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(servidor);
        ::close(cliente);
        continue;
      }
      size_t i;
      {
        std::lock_guard t(mu_);
        i = conexoes_.size();
        conexoes_.emplace_back();
      }
      fios_.emplace_back([this, i, cliente, servidor] { retransmitir(i, cliente, servidor); });
    }
  }

  void retransmitir(size_t i, int cliente, int servidor) {
    char buf[16384];
    while (!parar_) {
      pollfd p[2] = {{cliente, POLLIN, 0}, {servidor, POLLIN, 0}};
      if (::poll(p, 2, 20) <= 0) continue;
      bool fim = false;
      if (p[0].revents != 0) {
        const ssize_t n = ::read(cliente, buf, sizeof buf);
        std::lock_guard t(mu_);
        Conexao& c = conexoes_[i];
        if (n <= 0) {
          c.clienteEncerrou = true;
          fim = true;
        } else if (c.congelada) {
          c.bytesAposCongelar += static_cast<size_t>(n);
        } else {
          fim = ::send(servidor, buf, static_cast<size_t>(n), MSG_NOSIGNAL) != n;
        }
      }
      if (!fim && p[1].revents != 0) {
        const ssize_t n = ::read(servidor, buf, sizeof buf);
        std::lock_guard t(mu_);
        if (n <= 0) {
          fim = true;
        } else if (!conexoes_[i].congelada) {
          fim = ::send(cliente, buf, static_cast<size_t>(n), MSG_NOSIGNAL) != n;
        }
      }
      if (fim) break;
    }
    ::close(cliente);
    ::close(servidor);
  }

  int destino_;
  int ouvinte_ = -1;
  int porta_ = 0;
  std::atomic<bool> parar_{false};
  mutable std::mutex mu_;
  std::vector<Conexao> conexoes_;
  std::thread aceitar_;
  std::vector<std::thread> fios_;  // the accepting thread's own
};

class ClienteHTTPSConexaoMuda : public ClienteHTTPS {
 protected:
  PedidoHTTP pedidoRetransmitido(milliseconds limite = milliseconds(0), bool repetir = false) {
    PedidoHTTP p =
        pedido("https://dns.tessora.test:" + std::to_string(relay_.porta()) + "/agent/heartbeat");
    p.limite = limite;
    p.repetirUmaVez = repetir;
    return p;
  }
  // One request per engine, so that each holds an HTTP/2 connection through the relay.
  void aquecer() {
    for (int i = 0; i < 2; ++i) {
      const auto r = cliente_->enviarEEsperar(pedidoRetransmitido());
      ASSERT_TRUE(r.ok()) << r.erro().texto();
    }
    ASSERT_EQ(relay_.conexoes().size(), 2u);
  }
  // The frozen connections got nothing more from the client, and the client ended each.
  void esperarCongeladasRetiradas(const std::vector<size_t>& bytes) {
    const auto c = relay_.conexoes();
    for (size_t i = 0; i < bytes.size(); ++i) {
      EXPECT_EQ(c[i].bytesAposCongelar, bytes[i]) << "connection " << i;
      EXPECT_TRUE(c[i].clienteEncerrou) << "connection " << i;
    }
  }

  Retransmissor relay_{standin().portaHTTPS()};
};

// The next request on each engine waits on its frozen connection for its own limit, and then
// either goes again on a new connection (a request that may) or fails; either way that
// connection is shut down and no later request goes near it.
TEST_F(ClienteHTTPSConexaoMuda, SemRespostaNoPrazoRetiraAConexaoERepeteNumaNova) {
  constexpr milliseconds limite(700);
  for (const bool repetir : {true, false}) {
    SCOPED_TRACE(repetir ? "repeated" : "not repeated");
    cliente_ = novoClienteHTTP(config());
    const size_t antes = relay_.conexoes().size();
    for (int i = 0; i < 2; ++i)
      ASSERT_TRUE(cliente_->enviarEEsperar(pedidoRetransmitido()).ok());
    relay_.congelarTodas();
    for (int engine = 0; engine < 2; ++engine) {
      const auto inicio = std::chrono::steady_clock::now();
      const auto r = cliente_->enviarEEsperar(pedidoRetransmitido(limite, repetir));
      const auto tempo = std::chrono::steady_clock::now() - inicio;
      if (repetir) {
        ASSERT_TRUE(r.ok()) << r.erro().texto();
        EXPECT_EQ(r->status, 200);
        EXPECT_EQ(r->tentativas, 2);
        // The limit, and then one exchange on a new connection over loopback.
        EXPECT_LT(tempo, limite + milliseconds(1000));
      } else {
        EXPECT_FALSE(r.ok());
      }
    }
    std::vector<size_t> bytes;
    for (size_t i = antes; i < antes + 2; ++i)
      bytes.push_back(relay_.conexoes()[i].bytesAposCongelar);
    for (int i = 0; i < 20; ++i) {
      const auto r = cliente_->enviarEEsperar(pedidoRetransmitido(limite, repetir));
      ASSERT_TRUE(r.ok()) << r.erro().texto();
      EXPECT_EQ(r->tentativas, 1);
    }
    const auto c = relay_.conexoes();
    for (size_t i = 0; i < 2; ++i) {
      EXPECT_GT(bytes[i], 0u) << "the timed-out request went out on the frozen connection";
      EXPECT_EQ(c[antes + i].bytesAposCongelar, bytes[i]) << "connection " << antes + i;
      EXPECT_TRUE(c[antes + i].clienteEncerrou) << "connection " << antes + i;
    }
  }
}

// Dropping the pool, idle connections and busy ones: requests in flight on them are sent again at
// once on a new connection, and no later request touches the old ones.
TEST_F(ClienteHTTPSConexaoMuda, DescartarConexoesLargaAsOciosasEAsOcupadas) {
  aquecer();
  relay_.congelarTodas();
  // Two requests that may go again, stuck on the frozen connections with a long limit.
  std::promise<Resultado<RespostaHTTP>> respostas[2];
  for (auto& p : respostas) {
    cliente_->enviar(pedidoRetransmitido(milliseconds(20000), true),
                     [&p](Resultado<RespostaHTTP> r) { p.set_value(std::move(r)); });
  }
  // Until both went out on their connections.
  for (int i = 0; i < 200; ++i) {
    const auto c = relay_.conexoes();
    if (c[0].bytesAposCongelar > 0 && c[1].bytesAposCongelar > 0) break;
    std::this_thread::sleep_for(milliseconds(10));
  }
  const auto inicio = std::chrono::steady_clock::now();
  cliente_->descartarConexoes();
  for (auto& p : respostas) {
    auto f = p.get_future();
    ASSERT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    const auto r = f.get();
    ASSERT_TRUE(r.ok()) << r.erro().texto();
    EXPECT_EQ(r->tentativas, 2);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - inicio, std::chrono::seconds(5));
  const auto c = relay_.conexoes();
  const std::vector<size_t> bytes = {c[0].bytesAposCongelar, c[1].bytesAposCongelar};
  // Requests that may not go again: sent after the call, so never on an old connection.
  for (int i = 0; i < 10; ++i) {
    const auto r = cliente_->enviarEEsperar(pedidoRetransmitido());
    ASSERT_TRUE(r.ok()) << r.erro().texto();
  }
  esperarCongeladasRetiradas(bytes);

  // And with the pool idle: the next request of each engine dials anew.
  const size_t antes = relay_.conexoes().size();
  relay_.congelarTodas();
  cliente_->descartarConexoes();
  for (int i = 0; i < 4; ++i) {
    const auto r = cliente_->enviarEEsperar(pedidoRetransmitido(milliseconds(3000)));
    ASSERT_TRUE(r.ok()) << r.erro().texto();
    EXPECT_EQ(r->tentativas, 1);
  }
  EXPECT_EQ(relay_.conexoes().size(), antes + 2);
}

}  // namespace
}  // namespace tessora

// The DNS proxy: resolution through a scripted HTTPS client, the health rule, and the real UDP and
// TCP listeners on loopback.
#include "dnsproxy.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>
#include <tuple>

#include "cliente_http_falso.h"
#include "config.h"
#include "estado.h"
#include "mensagens_dns.h"
#include "pasta_temporaria.h"
#include "relogio_falso.h"
#include "retencao.h"
#include "servidor_dns_rede.h"
#include "sistema.h"
#include "suite_standin.h"

namespace tessora {
namespace {

using namespace teste;
using namespace std::chrono_literals;
using teste::StandIn;
using teste::SuiteComStandIn;

// ---- Resolution ----------------------------------------------------------------------------

// Answers a DoH request with its own message turned into an answer: QR set, nothing added.
ClienteHTTPFalso::Resposta eco(const PedidoHTTP& p) {
  std::string r = p.corpo;
  r[2] = static_cast<char>(r[2] | 0x80);
  return ClienteHTTPFalso::ok(r);
}

class Proxy : public ::testing::Test {
 protected:
  std::optional<std::string> resolver(std::string q, ProxyDNS* p = nullptr) {
    std::promise<std::optional<std::string>> pronto;
    auto f = pronto.get_future();
    (p ? p : proxy_.get())->Resolver(std::move(q), [&pronto](std::optional<std::string> r) {
      pronto.set_value(std::move(r));
    });
    return f.get();
  }
  void definirURL(std::string u) {
    std::lock_guard t(muURL_);
    url_ = std::move(u);
  }
  std::function<std::string()> funcaoURL() {
    return [this] {
      std::lock_guard t(muURL_);
      return url_;
    };
  }

  RelogioFalso relogio_;
  ClienteHTTPFalso cliente_;
  std::mutex muURL_;
  std::string url_ = "https://dns.tessora.test/dns-query";
  std::unique_ptr<ProxyDNS> proxy_ = NovoProxy(funcaoURL(), cliente_, relogio_);
};

TEST_F(Proxy, EncaminhaComIdentificadorZeroEDevolveODoCliente) {
  const std::string q =
      Cabecalho{.id = 0xABCD, .ar = 1}.bytes() + pergunta("Exemplo.br") + registroOPT();
  cliente_.enfileirar(ClienteHTTPFalso::ok(resposta(0, "exemplo.br", {300})));
  auto r = resolver(q);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, resposta(0xABCD, "exemplo.br", {300}));

  definirURL("https://outro.test/q");
  cliente_.enfileirar(ClienteHTTPFalso::ok(resposta(0, "b.br", {300})));
  resolver(consulta(5, "b.br"));

  auto pedidos = cliente_.pedidos();
  ASSERT_EQ(pedidos.size(), 2u);
  EXPECT_EQ(pedidos[0].url, "https://dns.tessora.test/dns-query");
  EXPECT_EQ(pedidos[0].corpo, std::string(2, '\0') + q.substr(2));  // otherwise unchanged
  const std::vector<std::pair<std::string, std::string>> cabecalhos = {
      {"content-type", "application/dns-message"}, {"accept", "application/dns-message"}};
  EXPECT_EQ(pedidos[0].cabecalhos, cabecalhos);
  EXPECT_EQ(pedidos[0].limiteCorpo, 65535u);
  EXPECT_TRUE(pedidos[0].corpoSo200);
  EXPECT_EQ(pedidos[1].url, "https://outro.test/q");  // asked at every query
  EXPECT_TRUE(proxy_->Saudavel());
}

// Every forward may go twice, each attempt within the proxy's own deadline: 3 s before the
// proxy has figures, then four times the p99 of the forwards answered at the first attempt, at
// least 1 s and at most 3 s; the second attempt gets half. Answers that took a second attempt,
// and failures, are not figures. After a forward that got no answer at all, forwards go once,
// until one is answered (whatever its status).
TEST_F(Proxy, PrazoDeCadaTentativaVemDosTemposRecentes) {
  int nome = 0;
  // Forwards `n` queries one after the other, each answered after `tempo` on the proxy's clock.
  auto encaminhar = [&](int n, std::chrono::milliseconds tempo, ClienteHTTPFalso::Resposta r) {
    for (int i = 0; i < n; ++i) {
      cliente_.segurar();
      cliente_.enfileirar(r);
      std::promise<void> pronto;
      proxy_->Resolver(consulta(1, "n" + std::to_string(++nome) + ".br"),
                       [&pronto](auto) { pronto.set_value(); });
      cliente_.esperarSegurados(1);
      relogio_.avancar(tempo);
      cliente_.liberar();
      pronto.get_future().wait();
    }
  };
  // The limits and the retry of the next forward (answered at once).
  auto proximo = [&] {
    cliente_.enfileirar(ClienteHTTPFalso::ok(resposta(0, "x.br", {0})));
    resolver(consulta(2, "ultimo" + std::to_string(++nome) + ".br"));
    const auto p = cliente_.pedidos().back();
    EXPECT_EQ(p.limiteRepeticao, p.limite / 2);
    return std::pair{p.limite, p.repetirUmaVez};
  };
  const auto ok = ClienteHTTPFalso::ok(resposta(0, "x.br", {0}));
  auto segunda = ok;
  segunda.valor().tentativas = 2;

  EXPECT_EQ(proximo(), std::pair(3000ms, true));  // nothing timed yet
  encaminhar(40, 0ms, ok);
  EXPECT_EQ(proximo(), std::pair(1000ms, true));  // a fast upstream: the floor
  // Slow second attempts and failures, however many, leave it.
  encaminhar(40, 2500ms, segunda);
  encaminhar(40, 2500ms, ClienteHTTPFalso::falha("Timeout was reached"));
  // No answer at all: the next forward goes once; an answer ends that.
  EXPECT_EQ(proximo(), std::pair(1000ms, false));
  EXPECT_EQ(proximo(), std::pair(1000ms, true));
  encaminhar(1, 0ms, ClienteHTTPFalso::falha("Timeout was reached"));
  encaminhar(1, 0ms, ClienteHTTPFalso::status(503, "503 Service Unavailable"));
  EXPECT_EQ(proximo(), std::pair(1000ms, true));
  // Slow first answers, more than 1 % of the last 256: four times their time.
  encaminhar(40, 400ms, ok);
  EXPECT_EQ(proximo(), std::pair(1600ms, true));
  encaminhar(40, 2000ms, ok);
  EXPECT_EQ(proximo(), std::pair(3000ms, true));  // the ceiling
}

TEST_F(Proxy, FalhaDeEncaminhamentoDaServfailENaoGuarda) {
  RespostaHTTP cortada;
  cortada.status = 200;
  cortada.corpo = resposta(0, "a.br", {300});
  cortada.erroLeitura = Erro("unexpected EOF");
  const struct Caso {
    const char* nome;
    ClienteHTTPFalso::Resposta resposta;
  } casos[] = {
      {"erro de transporte", ClienteHTTPFalso::falha("Timeout was reached")},
      {"status 404", ClienteHTTPFalso::status(404, "404 Not Found")},
      {"status 200 com 11 bytes", ClienteHTTPFalso::ok(resposta(0, "a.br", {300}).substr(0, 11))},
      {"erro ao ler o corpo", cortada},
  };
  uint16_t id = 100;
  for (const auto& c : casos) {
    const std::string q = consulta(++id, "a.br");
    cliente_.enfileirar(c.resposta);
    cliente_.enfileirar(c.resposta);
    EXPECT_EQ(resolver(q), servfail(q)) << c.nome;
    EXPECT_EQ(resolver(q), servfail(q)) << c.nome;  // forwarded again: nothing was cached
    EXPECT_FALSE(proxy_->Saudavel()) << c.nome;
  }
  EXPECT_EQ(cliente_.quantos(), 2 * std::size(casos));
}

TEST_F(Proxy, CorpoAlemDe65535BytesCortado) {
  std::string grande = resposta(0, "a.br", {300});
  grande += std::string(70000, 'z');
  cliente_.enfileirar(ClienteHTTPFalso::ok(grande));
  auto r = resolver(consulta(9, "a.br"));
  ASSERT_TRUE(r);
  ASSERT_EQ(r->size(), 65535u);
  EXPECT_EQ(idDe(*r), 9);
}

TEST_F(Proxy, MensagemCurtaSemRespostaNemPedido) {
  EXPECT_EQ(resolver(std::string(11, 'x')), std::nullopt);
  EXPECT_EQ(resolver(""), std::nullopt);
  EXPECT_EQ(cliente_.quantos(), 0u);
}

TEST_F(Proxy, ConsultasIguaisSimultaneasSaoTodasEncaminhadas) {
  cliente_.segurar();
  cliente_.responderCom(eco);
  std::vector<std::future<std::optional<std::string>>> respostas;
  for (uint16_t id = 1; id <= 3; ++id) {
    respostas.push_back(
        std::async(std::launch::async, [this, id] { return resolver(consulta(id, "mesmo.br")); }));
  }
  cliente_.esperarSegurados(3);
  EXPECT_EQ(cliente_.liberar(), 3u);
  for (uint16_t id = 1; id <= 3; ++id) {
    auto r = respostas[id - 1].get();
    ASSERT_TRUE(r);
    EXPECT_EQ(idDe(*r), id);
  }
}

// The proxy asks the state for its URL on every forward, on its only thread; a change of the
// state written to a slow disk (held here half-way through the write) must stall no answer, cache
// hits included. The forward already goes to the changed URL.
TEST(ProxyEEstado, EscritaLentaDoEstadoNaoParaAsRespostas) {
  const teste::PastaTemporaria pasta("tessora-proxy");
  const std::string raiz = pasta.texto();
  Retencao disco;
  ArmazemEstado estado(
      [raiz] { return raiz + "/estado.json"; },
      [&disco](const std::string& tmp, const std::string& destino, std::string_view conteudo) {
        disco.passar();
        return gravarArquivoDuravel(tmp, destino, conteudo);
      });
  RelogioFalso relogio;
  ClienteHTTPFalso cliente;
  cliente.enfileirar(ClienteHTTPFalso::ok(resposta(0, "guardado.br", {300})));
  cliente.enfileirar(ClienteHTTPFalso::ok(resposta(0, "novo.br", {300})));
  auto proxy = NovoProxy([&estado] { return estado.URLDoH(); }, cliente, relogio);
  auto resolver = [&proxy](std::string q) {
    auto pronto = std::make_shared<std::promise<std::optional<std::string>>>();
    auto f = pronto->get_future();
    proxy->Resolver(std::move(q),
                    [pronto](std::optional<std::string> r) { pronto->set_value(std::move(r)); });
    return f;
  };
  ASSERT_TRUE(resolver(consulta(1, "guardado.br")).get());

  disco.reterProxima();
  std::thread escrita([&estado] {
    std::ignore = estado.AlterarEstado([](Estado& e) { e.DohURL = "https://dns.tessora.test/c"; });
  });
  disco.esperarRetida();
  auto falta = resolver(consulta(2, "novo.br"));
  auto acerto = resolver(consulta(3, "guardado.br"));
  const bool faltaRespondida = falta.wait_for(10s) == std::future_status::ready;
  const bool acertoRespondido = acerto.wait_for(10s) == std::future_status::ready;
  disco.soltar();
  escrita.join();
  EXPECT_TRUE(faltaRespondida);
  EXPECT_TRUE(acertoRespondido);
  const auto pedidos = cliente.pedidos();
  ASSERT_EQ(pedidos.size(), 2u);
  EXPECT_EQ(pedidos[1].url, "https://dns.tessora.test/c");
  proxy.reset();
}

TEST_F(Proxy, AcertoNoCacheSemPedidoENaoMexeNaSaude) {
  const std::string q1 = consulta(1, "guardado.br");
  cliente_.enfileirar(ClienteHTTPFalso::ok(resposta(0, "guardado.br", {60})));
  ASSERT_TRUE(resolver(q1));
  relogio_.avancar(30s);
  cliente_.enfileirar(ClienteHTTPFalso::falha("connection refused"));
  resolver(consulta(2, "falha.br"));
  relogio_.avancar(29s);

  auto hit = resolver(consulta(0x7777, "GUARDADO.br"));
  ASSERT_TRUE(hit);
  EXPECT_EQ(idDe(*hit), 0x7777);
  EXPECT_EQ(cliente_.quantos(), 2u);

  // The last success is 180 seconds old and a failure followed it; the hit counted for nothing.
  relogio_.avancar(121s);
  EXPECT_FALSE(proxy_->Saudavel());
}

TEST_F(Proxy, RegraDeSaude) {
  enum Passo { sucesso, falha, avanca179, avanca1 };
  const struct Caso {
    const char* nome;
    std::vector<Passo> passos;
    bool saudavel;
  } casos[] = {
      {"antes de qualquer consulta", {}, true},
      {"so falhas", {falha}, false},
      {"falha mais antiga que o sucesso", {falha, avanca1, sucesso, avanca179, avanca179}, true},
      {"falha apos sucesso de 179 s", {sucesso, avanca179, falha}, true},
      {"sucesso fica com 180 s", {sucesso, avanca179, falha, avanca1}, false},
      {"falha no mesmo instante do sucesso", {sucesso, falha, avanca179}, true},
  };
  for (const auto& c : casos) {
    auto p = NovoProxy(funcaoURL(), cliente_, relogio_);
    uint16_t id = 0;
    for (Passo passo : c.passos) {
      switch (passo) {
        case sucesso:
          cliente_.enfileirar(ClienteHTTPFalso::ok(resposta(0, "a.br", {0})));  // not cached
          resolver(consulta(++id, "a.br"), p.get());
          break;
        case falha:
          cliente_.enfileirar(ClienteHTTPFalso::status(502, "502 Bad Gateway"));
          resolver(consulta(++id, "a.br"), p.get());
          break;
        case avanca179:
          relogio_.avancar(179s);
          break;
        case avanca1:
          relogio_.avancar(1s);
          break;
      }
    }
    EXPECT_EQ(p->Saudavel(), c.saudavel) << c.nome;
  }
}

// ---- Sockets on loopback -------------------------------------------------------------------

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    std::swap(fd_, o.fd_);
    return *this;
  }
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

struct Endereco {
  sockaddr_storage sa{};
  socklen_t tamanho = 0;
  int familia = AF_INET;
};

Endereco endereco(const std::string& ip, uint16_t porta) {
  Endereco e;
  if (ip.find(':') != std::string::npos) {
    sockaddr_in6 s6{};
    s6.sin6_family = AF_INET6;
    s6.sin6_port = htons(porta);
    inet_pton(AF_INET6, ip.c_str(), &s6.sin6_addr);
    std::memcpy(&e.sa, &s6, sizeof s6);
    e.tamanho = sizeof s6;
    e.familia = AF_INET6;
  } else {
    sockaddr_in s4{};
    s4.sin_family = AF_INET;
    s4.sin_port = htons(porta);
    inet_pton(AF_INET, ip.c_str(), &s4.sin_addr);
    std::memcpy(&e.sa, &s4, sizeof s4);
    e.tamanho = sizeof s4;
  }
  return e;
}

sockaddr* sa(Endereco& e) {
  return reinterpret_cast<sockaddr*>(&e.sa);
}

bool esperarLeitura(int fd, std::chrono::milliseconds limite) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, static_cast<int>(limite.count())) == 1;
}

// Binds a socket of the given type on ip:porta (0: any free port) and returns it with its port.
std::pair<Fd, uint16_t> ocupar(const std::string& ip, int tipo, uint16_t porta = 0) {
  Endereco e = endereco(ip, porta);
  Fd fd(::socket(e.familia, tipo, 0));
  // As a server would: a port whose old connections linger can be listened on again.
  const int um = 1;
  if (tipo == SOCK_STREAM) ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &um, sizeof um);
  if (::bind(fd.get(), sa(e), e.tamanho) != 0) return {Fd(), 0};
  if (tipo == SOCK_STREAM) ::listen(fd.get(), 4);
  ::getsockname(fd.get(), sa(e), &e.tamanho);
  const uint16_t p =
      ntohs(e.familia == AF_INET ? reinterpret_cast<sockaddr_in*>(&e.sa)->sin_port
                                 : reinterpret_cast<sockaddr_in6*>(&e.sa)->sin6_port);
  return {std::move(fd), p};
}

class ClienteUDP {
 public:
  ClienteUDP(const std::string& ip, uint16_t porta) : destino_(endereco(ip, porta)) {
    fd_ = Fd(::socket(destino_.familia, SOCK_DGRAM, 0));
  }
  void enviar(std::string_view m) {
    ::sendto(fd_.get(), m.data(), m.size(), 0, sa(destino_), destino_.tamanho);
  }
  std::optional<std::string> receber(std::chrono::milliseconds limite = 10s) {
    if (!esperarLeitura(fd_.get(), limite)) return std::nullopt;
    std::string b(70000, '\0');
    const ssize_t n = ::recv(fd_.get(), b.data(), b.size(), 0);
    if (n < 0) return std::nullopt;
    b.resize(static_cast<size_t>(n));
    return b;
  }

 private:
  Endereco destino_;
  Fd fd_;
};

class ClienteTCP {
 public:
  /// `bufferRecepcao`, when given, is the socket's receive buffer in bytes, set before connecting.
  ClienteTCP(const std::string& ip, uint16_t porta, int bufferRecepcao = 0) {
    Endereco e = endereco(ip, porta);
    fd_ = Fd(::socket(e.familia, SOCK_STREAM, 0));
    if (bufferRecepcao > 0) {
      ::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVBUF, &bufferRecepcao, sizeof bufferRecepcao);
    }
    conectado_ = ::connect(fd_.get(), sa(e), e.tamanho) == 0;
  }
  bool conectado() const { return conectado_; }
  void enviar(std::string_view m) { ::send(fd_.get(), m.data(), m.size(), MSG_NOSIGNAL); }
  /// Exactly n bytes, or nothing when the stream ends first or nothing comes in time.
  std::optional<std::string> ler(size_t n, std::chrono::milliseconds limite = 10s) {
    std::string b(n, '\0');
    for (size_t lidos = 0; lidos < n;) {
      if (!esperarLeitura(fd_.get(), limite)) return std::nullopt;
      const ssize_t r = ::recv(fd_.get(), b.data() + lidos, n - lidos, 0);
      if (r <= 0) return std::nullopt;
      lidos += static_cast<size_t>(r);
    }
    return b;
  }
  /// One framed answer.
  std::optional<std::string> resposta() {
    auto l = ler(2);
    if (!l) return std::nullopt;
    return ler(size_t{static_cast<uint8_t>((*l)[0])} << 8 | static_cast<uint8_t>((*l)[1]));
  }
  /// Whether the proxy closed the connection (end of stream) with nothing sent first.
  bool fechadaSemResposta(std::chrono::milliseconds limite = 10s) {
    if (!esperarLeitura(fd_.get(), limite)) return false;
    char c;
    return ::recv(fd_.get(), &c, 1, 0) <= 0;
  }

 private:
  Fd fd_;
  bool conectado_ = false;
};

uint16_t portaDe(const std::string& endereco) {
  return static_cast<uint16_t>(std::stoi(endereco.substr(endereco.rfind(':') + 1)));
}

int threadsDoProcesso() {
  std::ifstream status("/proc/self/status");
  std::string linha;
  while (std::getline(status, linha)) {
    if (linha.rfind("Threads:", 0) == 0) return std::stoi(linha.substr(8));
  }
  return -1;
}

// A query of exactly `tamanho` bytes: a question, then filler the proxy must carry untouched.
std::string consultaDeTamanho(uint16_t id, size_t tamanho) {
  std::string q = consulta(id, "grande.br");
  q.resize(tamanho, 'p');
  return q;
}

class ProxyAberto : public Proxy {
 protected:
  void SetUp() override {
    cliente_.responderCom(eco);
    ASSERT_TRUE(proxy_->Ouvir({"127.0.0.1:0"}).ok());
    ASSERT_EQ(proxy_->enderecos().size(), 1u);
    porta_ = portaDe(proxy_->enderecos()[0]);
  }
  uint16_t porta_ = 0;
};

TEST_F(ProxyAberto, UDPDe4096BytesSimDe4097NaoEDe11Nao) {
  ClienteUDP c("127.0.0.1", porta_);
  c.enviar(consultaDeTamanho(1, 11));
  c.enviar(consultaDeTamanho(2, 4097));
  c.enviar("");
  c.enviar(consultaDeTamanho(3, 4096));
  auto r = c.receber();  // the first reply that comes is the 4096-byte query's
  ASSERT_TRUE(r);
  EXPECT_EQ(idDe(*r), 3);
  EXPECT_EQ(r->size(), 4096u);
  EXPECT_EQ(cliente_.quantos(), 1u);

  c.enviar(consulta(4, "depois.br"));  // still serving
  r = c.receber();
  ASSERT_TRUE(r);
  EXPECT_EQ(idDe(*r), 4);
}

TEST_F(ProxyAberto, UDPAcertoNoCacheSemPedido) {
  cliente_.enfileirar(ClienteHTTPFalso::ok(resposta(0, "c.br", {60})));
  ClienteUDP c("127.0.0.1", porta_);
  c.enviar(consulta(0x0102, "c.br"));
  EXPECT_EQ(c.receber(), resposta(0x0102, "c.br", {60}));
  c.enviar(consulta(0x0304, "C.BR"));
  EXPECT_EQ(c.receber(), resposta(0x0304, "c.br", {60}));
  EXPECT_EQ(cliente_.quantos(), 1u);
}

// The service's probe names, over UDP and TCP and in any letter case: answered here with NXDOMAIN
// for the question asked, noted, never forwarded nor kept (a name asked again is noted again).
TEST_F(ProxyAberto, SondasRespondidasAquiNotadasNuncaEncaminhadasNemGuardadas) {
  const std::string sufixo(sufixoSonda);
  auto nxdomainDe = [](uint16_t id, const std::string& n) {
    // Header: the id; QR, RD and RA set (0x81 0x83: rcode 3, NXDOMAIN); one question, no records.
    return u16(id) + "\x81\x83" + u16(1) + u16(0) + u16(0) + u16(0) + pergunta(n);
  };
  ClienteUDP u("127.0.0.1", porta_);
  u.enviar(consulta(7, "a1b2." + sufixo));
  EXPECT_EQ(u.receber(), nxdomainDe(7, "a1b2." + sufixo));
  EXPECT_TRUE(proxy_->esperarSonda("a1b2." + sufixo, 10s));

  ClienteTCP t("127.0.0.1", porta_);
  ASSERT_TRUE(t.conectado());
  t.enviar(*enquadrar(consulta(8, "C3D4.Sonda.Tessora.INVALID")));
  EXPECT_EQ(t.resposta(), nxdomainDe(8, "C3D4.Sonda.Tessora.INVALID"));
  EXPECT_TRUE(proxy_->esperarSonda("c3d4." + sufixo, 10s));

  // A name that was never asked is not seen; nor is the suffix itself, nor a look-alike.
  u.enviar(consulta(9, sufixo));
  ASSERT_TRUE(u.receber());
  u.enviar(consulta(10, "x.nao" + sufixo));
  ASSERT_TRUE(u.receber());
  EXPECT_FALSE(proxy_->esperarSonda("e5f6." + sufixo, 50ms));
  EXPECT_FALSE(proxy_->esperarSonda(sufixo, 50ms));
  EXPECT_FALSE(proxy_->esperarSonda("x.nao" + sufixo, 50ms));
  EXPECT_EQ(cliente_.quantos(), 2u);  // only the suffix and the look-alike were forwarded

  // Push the first name out of the proxy's short memory, then ask it again: a kept answer would
  // come back without the proxy noting the name.
  for (int i = 0; i < 8; ++i) {
    u.enviar(consulta(static_cast<uint16_t>(20 + i), "n" + std::to_string(i) + "." + sufixo));
    ASSERT_TRUE(u.receber());
  }
  EXPECT_FALSE(proxy_->esperarSonda("a1b2." + sufixo, 50ms));
  u.enviar(consulta(30, "a1b2." + sufixo));
  EXPECT_EQ(u.receber(), nxdomainDe(30, "a1b2." + sufixo));
  EXPECT_TRUE(proxy_->esperarSonda("a1b2." + sufixo, 10s));
  EXPECT_EQ(cliente_.quantos(), 2u);
}

TEST_F(ProxyAberto, TCPRespondeEmOrdemComPrefixo) {
  ClienteTCP c("127.0.0.1", porta_);
  ASSERT_TRUE(c.conectado());
  c.enviar(*enquadrar(consulta(1, "um.br")) + *enquadrar(consulta(2, "dois.br")));
  auto r1 = c.resposta();
  auto r2 = c.resposta();
  ASSERT_TRUE(r1 && r2);
  EXPECT_EQ(idDe(*r1), 1);
  EXPECT_EQ(idDe(*r2), 2);
  EXPECT_EQ(r2->substr(12), consulta(2, "dois.br").substr(12));
}

// Answers are written at once while the socket takes them and waited for when it is full: 128
// answers of 60 kB to queries sent together fill the socket buffers of both ends long before the
// client reads, and must still arrive whole and in order.
TEST_F(ProxyAberto, TCPRespostasQueEnchemOSocketChegamInteirasEmOrdem) {
  cliente_.responderCom([](const PedidoHTTP& p) {
    std::string r = p.corpo;
    r[2] = static_cast<char>(r[2] | 0x80);
    return ClienteHTTPFalso::ok(r + std::string(60000, r[13]));  // filler: the name's 1st letter
  });
  constexpr int quantas = 128;
  auto nomeDe = [](int i) { return static_cast<char>('a' + i % 26) + std::to_string(i) + ".br"; };
  ClienteTCP c("127.0.0.1", porta_, 4096);
  ASSERT_TRUE(c.conectado());
  std::string envio;
  for (int i = 0; i < quantas; ++i) {
    envio += *enquadrar(consulta(static_cast<uint16_t>(i), nomeDe(i)));
  }
  c.enviar(envio);
  for (int i = 0; i < quantas; ++i) {
    auto r = c.resposta();
    ASSERT_TRUE(r) << i;
    EXPECT_EQ(idDe(*r), i);
    EXPECT_EQ(r->size(), consulta(0, nomeDe(i)).size() + 60000);
    EXPECT_EQ(r->find_first_not_of(nomeDe(i)[0], r->size() - 60000), std::string::npos) << i;
  }
}

TEST_F(ProxyAberto, TCPMensagemCurtaFechaAConexao) {
  const struct Caso {
    const char* nome;
    std::string envio;
  } casos[] = {
      {"comprimento 0", std::string(2, '\0') + *enquadrar(consulta(1, "a.br"))},
      {"11 bytes", *enquadrar(consultaDeTamanho(1, 11)) + *enquadrar(consulta(1, "a.br"))},
  };
  for (const auto& c : casos) {
    ClienteTCP t("127.0.0.1", porta_);
    t.enviar(c.envio);
    EXPECT_TRUE(t.fechadaSemResposta()) << c.nome;
  }
  EXPECT_EQ(cliente_.quantos(), 0u);
}

TEST_F(ProxyAberto, TCPCorpoCortadoChegaComPrefixo65535) {
  cliente_.enfileirar(ClienteHTTPFalso::ok(resposta(0, "a.br", {300}) + std::string(70000, 'z')));
  ClienteTCP c("127.0.0.1", porta_);
  c.enviar(*enquadrar(consulta(9, "a.br")));
  auto prefixo = c.ler(2);
  ASSERT_TRUE(prefixo);
  EXPECT_EQ(*prefixo, "\xFF\xFF");
  auto corpo = c.ler(65535);
  ASSERT_TRUE(corpo);
  EXPECT_EQ(idDe(*corpo), 9);
}

TEST_F(Proxy, TCPPrazoRenovadoACadaMensagemEConexaoOciosaFechada) {
  cliente_.responderCom(eco);
  auto p = NovoProxy(funcaoURL(), cliente_, relogio_, 1500ms);
  ASSERT_TRUE(p->Ouvir({"127.0.0.1:0"}).ok());
  const uint16_t porta = portaDe(p->enderecos()[0]);

  ClienteTCP ociosa("127.0.0.1", porta);
  ClienteTCP ativa("127.0.0.1", porta);
  for (uint16_t id = 1; id <= 3; ++id) {
    ativa.enviar(*enquadrar(consulta(id, "a.br")));
    auto r = ativa.resposta();
    ASSERT_TRUE(r) << id;  // 1.8 s after the first message: the deadline moved on
    EXPECT_EQ(idDe(*r), id);
    if (id < 3) std::this_thread::sleep_for(900ms);
  }
  EXPECT_TRUE(ociosa.fechadaSemResposta());
}

TEST_F(Proxy, OuvirResultados) {
  const struct Caso {
    const char* nome;
    std::vector<std::string> enderecos;
    const char* erro;  // null: success
    size_t abertos;
  } casos[] = {
      {"IPv4", {"127.0.0.1:0"}, nullptr, 1},
      {"IPv4 e IPv6", {"127.0.0.1:0", "[::1]:0"}, nullptr, 2},
      {"IPv6 primeiro", {"[::1]:0", "127.0.0.1:0"}, nullptr, 2},
      {"IPv4 mapeado em IPv6 conta como IPv4", {"[::ffff:127.0.0.1]:0"}, nullptr, 1},
      {"so IPv6", {"[::1]:0"}, "nenhum endereço IPv4 aberto", 1},
      {"nenhum endereco", {}, "nenhum endereço IPv4 aberto", 0},
      {"sem porta", {"127.0.0.1", "[::1]:0"}, "endereço inválido: 127.0.0.1", 1},
      {"porta grande demais", {"127.0.0.1:65536"}, "endereço inválido: 127.0.0.1:65536", 0},
      {"IPv4 valido apaga erros", {"127.0.0.1:x", "127.0.0.1:0"}, nullptr, 1},
  };
  for (const auto& c : casos) {
    auto p = NovoProxy(funcaoURL(), cliente_, relogio_);
    Erro e = p->Ouvir(c.enderecos);
    EXPECT_EQ(e.texto(), c.erro ? c.erro : "") << c.nome;
    EXPECT_EQ(!e.ok(), c.erro != nullptr) << c.nome;
    EXPECT_EQ(p->enderecos().size(), c.abertos) << c.nome;
  }
}

TEST_F(Proxy, TCPOcupadoFechaOUDPDoMesmoEndereco) {
  auto [tcp, porta] = ocupar("127.0.0.1", SOCK_STREAM);
  ASSERT_NE(porta, 0);
  const std::string alvo = "127.0.0.1:" + std::to_string(porta);
  Erro e = proxy_->Ouvir({alvo});
  EXPECT_EQ(e.texto(), std::make_error_code(std::errc::address_in_use).message());
  EXPECT_TRUE(proxy_->enderecos().empty());
  EXPECT_NE(ocupar("127.0.0.1", SOCK_DGRAM, porta).second, 0) << "UDP socket left open";
}

TEST_F(Proxy, IPv4OcupadoDaErroMasIPv6ContinuaRespondendo) {
  cliente_.responderCom(eco);
  auto [udp, porta] = ocupar("127.0.0.1", SOCK_DGRAM);
  ASSERT_NE(porta, 0);
  const std::string p = std::to_string(porta);
  Erro e = proxy_->Ouvir({"127.0.0.1:" + p, "[::1]:" + p});
  EXPECT_EQ(e.texto(), std::make_error_code(std::errc::address_in_use).message());
  EXPECT_EQ(proxy_->enderecos(), std::vector<std::string>{"[::1]:" + p});

  ClienteUDP u("::1", porta);
  u.enviar(consulta(6, "v6.br"));
  auto r = u.receber();
  ASSERT_TRUE(r);
  EXPECT_EQ(idDe(*r), 6);
  ClienteTCP t("::1", porta);
  t.enviar(*enquadrar(consulta(7, "v6.br")));
  r = t.resposta();
  ASSERT_TRUE(r);
  EXPECT_EQ(idDe(*r), 7);
}

TEST_F(ProxyAberto, FecharLiberaAsPortasMasNaoAsConexoesAceitas) {
  ClienteTCP aceita("127.0.0.1", porta_);
  aceita.enviar(*enquadrar(consulta(1, "a.br")));
  ASSERT_TRUE(aceita.resposta());

  proxy_->Fechar();
  EXPECT_TRUE(proxy_->enderecos().empty());
  EXPECT_NE(ocupar("127.0.0.1", SOCK_DGRAM, porta_).second, 0);
  EXPECT_NE(ocupar("127.0.0.1", SOCK_STREAM, porta_).second, 0);
  proxy_->Fechar();

  aceita.enviar(*enquadrar(consulta(2, "a.br")));
  auto r = aceita.resposta();
  ASSERT_TRUE(r);
  EXPECT_EQ(idDe(*r), 2);
}

TEST_F(ProxyAberto, MilConsultasEmVooSemUmaThreadPorConsulta) {
  cliente_.segurar();
  const int threadsAntes = threadsDoProcesso();
  std::vector<std::unique_ptr<ClienteUDP>> clientes;
  constexpr int porCliente = 100;
  for (int i = 0; i < 10; ++i) {
    clientes.push_back(std::make_unique<ClienteUDP>("127.0.0.1", porta_));
    for (int j = 0; j < porCliente; ++j) {
      clientes.back()->enviar(consulta(static_cast<uint16_t>(j), "n" + std::to_string(j) + ".br"));
    }
    cliente_.esperarSegurados(static_cast<size_t>((i + 1) * porCliente));
  }
  EXPECT_LE(threadsDoProcesso(), threadsAntes);
  EXPECT_EQ(cliente_.liberar(), 1000u);
  for (auto& c : clientes) {
    for (int j = 0; j < porCliente; ++j) {
      auto r = c->receber();
      ASSERT_TRUE(r);
      EXPECT_EQ((*r)[3] & 0x0F, 0) << "not a SERVFAIL";
    }
  }
}

// ---- Against the stand-in over real TLS ----------------------------------------------------

// The real client, pinned at the stand-in on loopback, trusting its test CA.
class ProxyStandIn : public SuiteComStandIn {
 protected:
  std::optional<std::string> resolver(std::string q) {
    std::promise<std::optional<std::string>> pronto;
    auto f = pronto.get_future();
    proxy_->Resolver(std::move(q), [&pronto](auto r) { pronto.set_value(std::move(r)); });
    return f.get();
  }

  std::unique_ptr<ClienteHTTP> cliente_ =
      novoClienteHTTP({{"dns.tessora.test"}, "127.0.0.1", standin().arquivoCA()});
  std::unique_ptr<ProxyDNS> proxy_ =
      NovoProxy([url = standin().url("dns.tessora.test", "/dns-query")] { return url; }, *cliente_);
};

TEST_F(ProxyStandIn, IdentificadorZeroNoPedidoEODoClienteNaRespostaDepoisDoCache) {
  const std::string q = consulta(0xBEEF, "www.exemplo.test");
  auto r = resolver(q);
  ASSERT_TRUE(r);
  EXPECT_EQ(idDe(*r), 0xBEEF);
  EXPECT_EQ(r->substr(2, 2), "\x81\x80");                  // NOERROR
  EXPECT_EQ(r->substr(6, 2), std::string("\x00\x01", 2));  // one answer record

  auto gravados = standin().pedidos("/dns-query");
  ASSERT_EQ(gravados.size(), 1u);
  EXPECT_EQ(gravados[0].metodo, "POST");
  EXPECT_EQ(gravados[0].corpo, std::string(2, '\0') + q.substr(2));
  ASSERT_TRUE(gravados[0].cabecalho("content-type"));
  EXPECT_EQ(*gravados[0].cabecalho("content-type"), "application/dns-message");
  ASSERT_TRUE(gravados[0].cabecalho("accept"));
  EXPECT_EQ(*gravados[0].cabecalho("accept"), "application/dns-message");

  auto hit = resolver(consulta(0x0042, "WWW.Exemplo.test"));
  ASSERT_TRUE(hit);
  EXPECT_EQ(idDe(*hit), 0x0042);
  EXPECT_EQ(hit->substr(2), r->substr(2));
  EXPECT_EQ(standin().pedidos("/dns-query").size(), 1u);
}

TEST_F(ProxyStandIn, Status404ECorpoDe11BytesDaoServfail) {
  for (const char* nome : {"status404.exemplo.test", "curto.exemplo.test"}) {
    const std::string q = consulta(0x0A0B, nome);
    EXPECT_EQ(resolver(q), servfail(q)) << nome;
  }
  EXPECT_EQ(standin().pedidos("/dns-query").size(), 2u);
  EXPECT_FALSE(proxy_->Saudavel());  // only failures so far
}

TEST_F(ProxyStandIn, CorpoEnormeChegaPeloTCPCortadoEm65535) {
  ASSERT_TRUE(proxy_->Ouvir({"127.0.0.1:0"}).ok());
  ClienteTCP c("127.0.0.1", portaDe(proxy_->enderecos()[0]));
  c.enviar(*enquadrar(consulta(0x5151, "enorme.exemplo.test")));
  auto prefixo = c.ler(2);
  ASSERT_TRUE(prefixo);
  EXPECT_EQ(*prefixo, "\xFF\xFF");
  auto corpo = c.ler(65535);
  ASSERT_TRUE(corpo);
  EXPECT_EQ(idDe(*corpo), 0x5151);
  EXPECT_TRUE(proxy_->Saudavel());
}

// ---- The home network's names -----------------------------------------------------------------

// The network's server: impressora.lan is 10.99.0.7, vazamento.lan 203.0.113.5, every other name
// 10.0.0.1.
std::vector<std::string> servidorDaCasa(const std::string& q, bool) {
  const std::optional<std::string> n = nomePergunta(q);
  const std::string ip = n == "impressora.lan"  ? bytesV4(10, 99, 0, 7)
                         : n == "vazamento.lan" ? bytesV4(203, 0, 113, 5)
                                                : bytesV4(10, 0, 0, 1);
  return {respostaPara(q, registro(ponteiroPergunta, tipoA, ip), 1)};
}

// The answer the network's server gave to the query it saw, with the client's identifier.
std::string daCasa(const std::string& vista, uint16_t id) {
  std::string r = servidorDaCasa(vista, false).front();
  r.replace(0, 2, u16(id));
  return r;
}

TEST_F(Proxy, NomesDaRedeRespondidosPeloServidorDaRedeFiltradosENuncaEncaminhados) {
  ServidorDNSRede casa(servidorDaCasa);
  proxy_->definirRedeLocal({.servidores = {casa.endereco()}, .sufixos = {"casa.example"}});
  cliente_.responderCom(eco);
  const struct Caso {
    const char* nome;
    uint16_t tipo;
    bool filtrada;  // the client gets the empty answer
  } casos[] = {
      {"impressora.lan", tipoA, false},
      {"Impressora.LAN", tipoA, false},
      {"pc.casa.example", tipoA, false},
      {"7.0.99.10.in-addr.arpa", 12, false},
      {"vazamento.lan", tipoA, true},
      {"impressora.lan", tipoA, false},  // asked again: nothing was cached
  };
  uint16_t id = 0x300;
  for (const auto& c : casos) {
    const std::string q = consulta(++id, c.nome, c.tipo);
    const auto r = resolver(q);
    const auto vistas = casa.consultas();
    ASSERT_EQ(vistas.size(), static_cast<size_t>(id - 0x300)) << c.nome;
    ASSERT_TRUE(r) << c.nome;
    const std::string vazia =
        Cabecalho{.id = id, .b2 = 0x81, .b3 = 0x80}.bytes() + pergunta(c.nome, c.tipo);
    EXPECT_EQ(*r, c.filtrada ? vazia : daCasa(vistas.back(), id)) << c.nome;
  }
  EXPECT_EQ(cliente_.quantos(), 0u);

  const std::string fora = consulta(0x400, "www.exemplo.test");
  EXPECT_EQ(idDe(*resolver(fora)), 0x400);
  EXPECT_EQ(cliente_.quantos(), 1u);
  EXPECT_EQ(casa.consultas().size(), std::size(casos));
  EXPECT_TRUE(proxy_->Saudavel());
}

TEST_F(Proxy, ServidorDaRedeSemRespostaDaServfailSemEncaminhar) {
  ServidorDNSRede mudo([](const std::string&, bool) { return std::vector<std::string>{}; });
  proxy_->definirRedeLocal({.servidores = {mudo.endereco()}, .sufixos = {}});
  const std::string q = consulta(0x501, "impressora.lan");
  EXPECT_EQ(resolver(q), servfail(q));
  EXPECT_EQ(mudo.consultas().size(), 1u);
  EXPECT_EQ(cliente_.quantos(), 0u);
  EXPECT_TRUE(proxy_->Saudavel());  // the filtering resolver's health is its own
}

TEST_F(ProxyAberto, SemServidorDaRedeUtilOsNomesDaRedeVaoAoResolvedor) {
  ServidorDNSRede casa(servidorDaCasa);
  const struct Caso {
    const char* nome;
    RedeLocal rede;
    bool peloResolvedor;
  } casos[] = {
      {"nenhum servidor", {}, true},
      // The proxy never asks itself, nor an address that is not an IP address.
      {"so o proprio proxy e enderecos inuteis",
       {.servidores = {proxy_->enderecos()[0], "0.0.0.0:53", "roteador.lan:53", "lixo"},
        .sufixos = {}},
       true},
      {"o proprio proxy e depois o da rede",
       {.servidores = {proxy_->enderecos()[0], casa.endereco()}, .sufixos = {}},
       false},
  };
  uint16_t id = 0x600;
  for (const auto& c : casos) {
    proxy_->definirRedeLocal(c.rede);
    const size_t antes = cliente_.quantos();
    const auto r = resolver(consulta(++id, "impressora.lan"));
    ASSERT_TRUE(r) << c.nome;
    EXPECT_EQ(idDe(*r), id) << c.nome;
    EXPECT_EQ(cliente_.quantos() - antes, c.peloResolvedor ? 1u : 0u) << c.nome;
  }
  EXPECT_EQ(casa.consultas().size(), 1u);
}

}  // namespace
}  // namespace tessora

// The proxy behind a captive portal: every forward fails, the network's DNS server answers every
// name with a loopback address where an HTTP server redirects to the portal. Real UDP and TCP on
// loopback; the forwards through the scripted HTTPS client; time through the fake clock.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <mutex>
#include <thread>

#include "cliente_http_falso.h"
#include "dnsproxy.h"
#include "log.h"
#include "mensagem_dns.h"
#include "mensagens_dns.h"
#include "relogio_falso.h"
#include "servidor_dns_rede.h"

namespace tessora {
namespace {

using namespace teste;
using namespace std::chrono_literals;

// `q` answered with one A record for 127.0.0.1.
std::string respostaLoopback(std::string_view q) {
  std::string r(q.substr(0, *fimPergunta(q)));
  r[2] = static_cast<char>(r[2] | 0x80);
  r[3] = static_cast<char>(0x80);
  r.replace(6, 2, u16(1));
  return r + ponteiroPergunta + u16(tipoA) + u16(classeIN) + u32(60) + u16(4) +
         std::string("\x7F\x00\x00\x01", 4);
}

// Answers each HTTP connection on 127.0.0.1 with one fixed text, then closes it.
class ServidorHTTP {
 public:
  explicit ServidorHTTP(std::string resposta) : resposta_(std::move(resposta)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    socklen_t n = sizeof a;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), n);
    ::listen(fd_, 4);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
    porta_ = ntohs(a.sin_port);
    linha_ = std::thread([this] { servir(); });
  }
  ~ServidorHTTP() {
    parar_ = true;
    linha_.join();
    ::close(fd_);
  }
  uint16_t porta() const { return porta_; }

 private:
  void servir() {
    while (!parar_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      const int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      std::string pedido;
      char buf[1024];
      while (pedido.find("\r\n\r\n") == std::string::npos) {
        const ssize_t r = ::recv(c, buf, sizeof buf, 0);
        if (r <= 0) break;
        pedido.append(buf, static_cast<size_t>(r));
      }
      ::send(c, resposta_.data(), resposta_.size(), MSG_NOSIGNAL);
      ::close(c);
    }
  }
  std::string resposta_;
  int fd_ = -1;
  uint16_t porta_ = 0;
  std::atomic<bool> parar_{false};
  std::thread linha_;
};

// Log lines, kept for the test to wait on.
class LinhasLog {
 public:
  LinhasLog() {
    definirDestinoLog([this](std::string_view l) {
      {
        std::lock_guard t(mu_);
        linhas_.emplace_back(l);
      }
      cv_.notify_all();
    });
  }
  ~LinhasLog() {
    definirDestinoLog([](std::string_view l) { std::fwrite(l.data(), 1, l.size(), stderr); });
  }
  /// Waits for a line that holds `texto` (a guard against a hang, not a measure of speed).
  bool esperar(std::string_view texto) {
    std::unique_lock t(mu_);
    return cv_.wait_for(t, 20s, [&] {
      return std::any_of(linhas_.begin(), linhas_.end(),
                         [&](const std::string& l) { return l.find(texto) != std::string::npos; });
    });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> linhas_;
};

class ProxyPortal : public ::testing::Test {
 protected:
  void SetUp() override {
    proxy_->definirRedeLocal(RedeLocal{{rede_.endereco()}, {}});
    proxy_->definirPortaSondaPortal(http_.porta());
  }

  std::string resolver(std::string_view nome, uint16_t id = 0x4242) {
    std::promise<std::optional<std::string>> pronto;
    auto f = pronto.get_future();
    proxy_->Resolver(consulta(id, nome),
                     [&pronto](std::optional<std::string> r) { pronto.set_value(std::move(r)); });
    const std::optional<std::string> r = f.get();
    return r.value_or("");
  }
  static uint8_t rcode(std::string_view r) { return r.size() >= 4 ? byteEm(r, 3) & 0x0F : 0xFF; }

  bool redeViu(std::string_view nome) {
    for (const std::string& q : rede_.consultas()) {
      if (nomePergunta(q) == nome) return true;
    }
    return false;
  }

  // Failures over 10 s: the second one sets the probe off, which finds the portal.
  void abrirPortal() {
    EXPECT_EQ(rcode(resolver("www.exemplo.test")), 2);
    relogio_.avancar(10s);
    EXPECT_EQ(rcode(resolver("www.exemplo.test")), 2);
    ASSERT_TRUE(log_.esperar("portal cativo: início (portal portal.hotel.test)"));
  }

  LinhasLog log_;
  RelogioFalso relogio_;
  ClienteHTTPFalso cliente_;  // no answer queued: every forward fails
  ServidorDNSRede rede_{
      [](const std::string& q, bool) { return std::vector{respostaLoopback(q)}; }};
  ServidorHTTP http_{
      "HTTP/1.1 302 Found\r\nLocation: http://portal.hotel.test/login\r\n"
      "Content-Length: 0\r\n\r\n"};
  std::unique_ptr<ProxyDNS> proxy_ =
      NovoProxy([] { return "https://dns.tessora.test/dns-query"; }, cliente_, relogio_);
};

TEST_F(ProxyPortal, JanelaResolvePelaRedeSoOsNomesDoPortal) {
  EXPECT_FALSE(proxy_->portalCativo());
  abrirPortal();
  EXPECT_EQ(proxy_->portalCativo(), "portal.hotel.test");
  const size_t encaminhados = cliente_.quantos();

  for (const char* nome : {"portal.hotel.test", "WWW.msftconnecttest.com", "dns.msftncsi.com"}) {
    const std::string r = resolver(nome, 0x7777);
    ASSERT_GE(r.size(), 12u) << nome;
    EXPECT_EQ(idDe(r), 0x7777) << nome;
    EXPECT_EQ(rcode(r), 0) << nome;
    EXPECT_EQ(r, respostaLoopback(consulta(0x7777, nome))) << nome;
  }
  EXPECT_EQ(cliente_.quantos(), encaminhados) << "the portal's names never go over DoH";

  for (const char* nome : {"www.exemplo.test", "x.portal.hotel.test", "hotel.test"}) {
    EXPECT_EQ(rcode(resolver(nome)), 2) << nome;
    EXPECT_FALSE(redeViu(nome)) << nome;
  }
}

TEST_F(ProxyPortal, PrimeiroEncaminhamentoBemSucedidoFechaAJanela) {
  abrirPortal();
  // The portal's login done: the resolver answers again.
  cliente_.responderCom([](const PedidoHTTP& p) {
    std::string r = p.corpo;
    r[2] = static_cast<char>(r[2] | 0x80);
    return ClienteHTTPFalso::ok(r);
  });
  EXPECT_EQ(rcode(resolver("www.exemplo.test")), 0);
  EXPECT_TRUE(log_.esperar("portal cativo: fim (encaminhamento voltou)"));
  EXPECT_FALSE(proxy_->portalCativo());
  // The portal's name goes over DoH again, and no longer to the network.
  const size_t antes = rede_.consultas().size();
  const size_t encaminhados = cliente_.quantos();
  EXPECT_EQ(rcode(resolver("portal.hotel.test")), 0);
  EXPECT_EQ(cliente_.quantos(), encaminhados + 1);
  EXPECT_EQ(rede_.consultas().size(), antes);
}

}  // namespace
}  // namespace tessora

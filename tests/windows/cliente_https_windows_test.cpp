// The HTTPS client's engine on the Windows build of libcurl, against a small HTTP/1.1 server on
// loopback: pinning without a lookup, the status line as received, connection reuse, and every
// request answered once when the client goes away. (TLS and certificate checks are proven by the
// native tests: Wine's Schannel does not check certificates against the trust store.)
#include <gtest/gtest.h>

#include <asio.hpp>
#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "cliente_https.h"

namespace tessora {
namespace {

using asio::ip::tcp;

// Answers every request on every connection with the same bytes (or never, when `resposta` is
// empty), and keeps each request's head.
class ServidorHTTP1 {
 public:
  explicit ServidorHTTP1(std::string resposta) : resposta_(std::move(resposta)) {
    aceitar();
    thread_ = std::thread([this] { io_.run(); });
  }
  ~ServidorHTTP1() {
    io_.stop();
    thread_.join();
  }
  ServidorHTTP1(const ServidorHTTP1&) = delete;
  ServidorHTTP1& operator=(const ServidorHTTP1&) = delete;

  uint16_t porta() const { return porta_; }
  int conexoes() const { return conexoes_; }
  std::vector<std::string> pedidos() {
    std::lock_guard t(mu_);
    return pedidos_;
  }

 private:
  struct Conexao {
    explicit Conexao(tcp::socket s) : socket(std::move(s)) {}
    tcp::socket socket;
    asio::streambuf entrada;
  };

  void aceitar() {
    aceitador_.async_accept([this](std::error_code ec, tcp::socket s) {
      if (ec) return;
      ++conexoes_;
      ler(std::make_shared<Conexao>(std::move(s)));
      aceitar();
    });
  }

  void ler(std::shared_ptr<Conexao> c) {
    asio::async_read_until(
        c->socket, c->entrada, "\r\n\r\n", [this, c](std::error_code ec, size_t n) {
          if (ec) return;
          std::string cabeca(asio::buffers_begin(c->entrada.data()),
                             asio::buffers_begin(c->entrada.data()) + static_cast<ptrdiff_t>(n));
          c->entrada.consume(n);
          size_t corpo = 0;
          if (const size_t p = cabeca.find("Content-Length: "); p != std::string::npos) {
            corpo = std::stoul(cabeca.substr(p + 16));
          }
          {
            std::lock_guard t(mu_);
            pedidos_.push_back(cabeca);
          }
          const size_t falta = corpo > c->entrada.size() ? corpo - c->entrada.size() : 0;
          asio::async_read(c->socket, c->entrada, asio::transfer_exactly(falta),
                           [this, c, corpo](std::error_code ec2, size_t) {
                             if (ec2) return;
                             c->entrada.consume(corpo);
                             if (resposta_.empty()) return;  // keeps the request waiting
                             asio::async_write(c->socket, asio::buffer(resposta_),
                                               [this, c](std::error_code ec3, size_t) {
                                                 if (!ec3) ler(c);
                                               });
                           });
        });
  }

  const std::string resposta_;
  asio::io_context io_;
  tcp::acceptor aceitador_{io_, {asio::ip::make_address("127.0.0.1"), 0}};
  const uint16_t porta_ = aceitador_.local_endpoint().port();
  std::atomic<int> conexoes_{0};
  std::mutex mu_;
  std::vector<std::string> pedidos_;
  std::thread thread_;
};

// The server speaks plain HTTP: the client is told to allow it, as only such tests do.
ConfigCliente fixando(std::string host) {
  ConfigCliente c{{std::move(host)}, "127.0.0.1", ""};
  c.soHTTPS = false;
  return c;
}

PedidoHTTP pedido(std::string url) {
  PedidoHTTP p;
  p.url = std::move(url);
  p.corpo = "{}";
  p.cabecalhos = {{"Content-Type", "application/json"}};
  return p;
}

TEST(ClienteHTTPWindows, FixaONomeSemConsultaELeAFraseComoVeio) {
  ServidorHTTP1 servidor("HTTP/1.1 418 Sou um bule\r\nContent-Length: 5\r\n\r\ncorpo");
  auto cliente = novoClienteHTTP(fixando("api.tessora.test"));
  const std::string url = "http://API.tessora.test:" + std::to_string(servidor.porta()) + "/x";
  for (int i = 0; i < 4; ++i) {
    const auto r = cliente->enviarEEsperar(pedido(url));
    ASSERT_TRUE(r.ok()) << r.erro().texto();
    EXPECT_EQ(r->status, 418);
    EXPECT_EQ(r->textoStatus, "418 Sou um bule");
    EXPECT_EQ(r->corpo, "corpo");
    EXPECT_EQ(r->versaoHTTP, 11);
  }
  EXPECT_LE(servidor.conexoes(), 2);  // kept alive: at most one for each of the client's engines
  const auto pedidos = servidor.pedidos();
  ASSERT_EQ(pedidos.size(), 4u);
  const std::string host = "Host: API.tessora.test:" + std::to_string(servidor.porta()) + "\r\n";
  EXPECT_NE(pedidos[0].find(host), std::string::npos) << pedidos[0];
  EXPECT_NE(pedidos[0].find("Content-Length: 2\r\n"), std::string::npos) << pedidos[0];
  EXPECT_EQ(pedidos[0].find("Expect:"), std::string::npos) << pedidos[0];
  EXPECT_EQ(pedidos[0].find("Accept:"), std::string::npos) << pedidos[0];
}

TEST(ClienteHTTPWindows, DestruirComPedidosEmCursoConcluiCadaUmUmaVez) {
  ServidorHTTP1 servidor("");  // reads the requests and never answers
  constexpr int n = 20;
  std::mutex mu;
  std::vector<int> vezes(n, 0);
  int erros = 0;
  {
    auto cliente = novoClienteHTTP(fixando("api.tessora.test"));
    const std::string url = "http://api.tessora.test:" + std::to_string(servidor.porta()) + "/x";
    for (int i = 0; i < n; ++i) {
      cliente->enviar(pedido(url), [&, i](Resultado<RespostaHTTP> r) {
        std::lock_guard t(mu);
        ++vezes[static_cast<size_t>(i)];
        if (!r.ok()) ++erros;
      });
    }
    while (servidor.pedidos().empty())
      std::this_thread::yield();
  }
  std::lock_guard t(mu);
  EXPECT_EQ(erros, n);
  for (int v : vezes)
    EXPECT_EQ(v, 1);
}

// The engine's own sockets on Winsock: dropping the pool shuts the idle connection down
// (SD_BOTH), so the next request dials anew; a request that may go twice and gets no answer in
// time goes once more, on a new connection, and then fails.
TEST(ClienteHTTPWindows, DescartarERepetirUsamConexoesNovas) {
  {
    ServidorHTTP1 servidor("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    auto cliente = novoClienteHTTP(fixando("api.tessora.test"));
    const std::string url = "http://api.tessora.test:" + std::to_string(servidor.porta()) + "/x";
    // One request per engine, twice: the second round reuses the first round's connections.
    for (int i = 0; i < 4; ++i)
      ASSERT_TRUE(cliente->enviarEEsperar(pedido(url)).ok());
    EXPECT_EQ(servidor.conexoes(), 2);
    cliente->descartarConexoes();
    for (int i = 0; i < 2; ++i) {
      const auto r = cliente->enviarEEsperar(pedido(url));
      ASSERT_TRUE(r.ok()) << r.erro().texto();
      EXPECT_EQ(r->tentativas, 1);
    }
    EXPECT_EQ(servidor.conexoes(), 4);
  }
  ServidorHTTP1 mudo("");
  auto cliente = novoClienteHTTP(fixando("api.tessora.test"));
  PedidoHTTP p = pedido("http://api.tessora.test:" + std::to_string(mudo.porta()) + "/x");
  p.limite = std::chrono::milliseconds(300);
  p.repetirUmaVez = true;
  EXPECT_FALSE(cliente->enviarEEsperar(p).ok());
  EXPECT_EQ(mudo.pedidos().size(), 2u);
  EXPECT_EQ(mudo.conexoes(), 2);
}

}  // namespace
}  // namespace tessora

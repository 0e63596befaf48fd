// The captive-portal probe: the redirect's host read from an HTTP answer's head, the A query and
// the address taken from its answer, and the GET against a real server on loopback.
#include "sonda_portal.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "asio_inclusao.h"
#include "mensagem_dns.h"
#include "mensagens_dns.h"

namespace tessora {
namespace {

using namespace std::chrono_literals;
using teste::Cabecalho;
using teste::pergunta;
using teste::u16;
using teste::u32;

TEST(HostRedirecionamento, Casos) {
  struct Caso {
    const char* cabecalho;
    std::optional<std::string> host;
  };
  const std::string sonda = "www.msftconnecttest.com";
  for (const Caso& c : std::vector<Caso>{
           {"HTTP/1.1 302 Found\r\nLocation: http://portal.hotel.test/\r\n\r\n",
            "portal.hotel.test"},
           {"HTTP/1.0 301 Moved\r\nlocation:https://Login.Hotel.TEST:8443/a?b=c\r\n\r\n",
            "login.hotel.test"},
           {"HTTP/1.1 303 See Other\r\nServer: x\r\nLOCATION:  //wifi.aeroporto.test/x \r\n\r\n",
            "wifi.aeroporto.test"},
           {"HTTP/1.1 307 Temporary Redirect\r\nLocation: http://10.1.2.3/login\r\n\r\n",
            "10.1.2.3"},
           {"HTTP/1.1 308 Permanent Redirect\r\nLocation: http://[fe80::1]:80/\r\n\r\n", "fe80::1"},
           // The host is what follows the user part, not what precedes it.
           {"HTTP/1.1 302 Found\r\nLocation: http://www.msftconnecttest.com@mal.test/\r\n\r\n",
            "mal.test"},
           // A path stays on the host asked.
           {"HTTP/1.1 302 Found\r\nLocation: /login.html\r\n\r\n", "www.msftconnecttest.com"},
           // No redirect.
           {"HTTP/1.1 200 OK\r\nLocation: http://portal.hotel.test/\r\n\r\nMicrosoft Connect Test",
            std::nullopt},
           {"HTTP/1.1 304 Not Modified\r\nLocation: http://portal.hotel.test/\r\n\r\n",
            std::nullopt},
           {"HTTP/1.1 3020 Found\r\nLocation: http://portal.hotel.test/\r\n\r\n", std::nullopt},
           {"HTTP/1.1 302 Found\r\n\r\n", std::nullopt},
           {"HTTP/1.1 302 Found\r\nX-Location: http://portal.hotel.test/\r\n\r\n", std::nullopt},
           {"SSH-2.0-OpenSSH\r\n", std::nullopt},
           {"", std::nullopt},
           // Hosts that are neither a plain name nor an address.
           {"HTTP/1.1 302 Found\r\nLocation: ftp://portal.hotel.test/\r\n\r\n", std::nullopt},
           {"HTTP/1.1 302 Found\r\nLocation: http://portal_hotel.test/\r\n\r\n", std::nullopt},
           {"HTTP/1.1 302 Found\r\nLocation: http://portal..test/\r\n\r\n", std::nullopt},
           {"HTTP/1.1 302 Found\r\nLocation: http://por%74al.test/\r\n\r\n", std::nullopt},
           {"HTTP/1.1 302 Found\r\nLocation: http:///x\r\n\r\n", std::nullopt},
           {"HTTP/1.1 302 Found\r\nLocation: http://1.2.3/\r\n\r\n", std::nullopt},
           {"HTTP/1.1 302 Found\r\nLocation: http://[zz::1]/\r\n\r\n", std::nullopt},
       }) {
    EXPECT_EQ(hostRedirecionamento(c.cabecalho, sonda), c.host) << c.cabecalho;
  }
}

TEST(PerguntaA, NomeTipoEClasse) {
  const std::string q = perguntaA("www.msftconnecttest.com", 0xBEEF);
  Cabecalho h;
  h.id = 0xBEEF;
  EXPECT_EQ(q, h.bytes() + pergunta("www.msftconnecttest.com"));
}

TEST(PrimeiroEnderecoA, PulaOQueNaoEAEVeOCodigo) {
  const std::string q = pergunta("www.msftconnecttest.com");
  const std::string ponteiro = teste::ponteiroPergunta;
  const std::string cname = ponteiro + u16(5) + u16(1) + u32(60) + u16(5) + teste::nome("a.b");
  const std::string a =
      ponteiro + u16(1) + u16(1) + u32(60) + u16(4) + std::string("\x0A\x63\x00\x07", 4);
  Cabecalho h;
  h.b2 = 0x81;
  h.b3 = 0x80;
  h.an = 2;
  EXPECT_EQ(primeiroEnderecoA(h.bytes() + q + cname + a), asio::ip::make_address_v4("10.99.0.7"));
  h.b3 = 0x83;  // NXDOMAIN
  EXPECT_FALSE(primeiroEnderecoA(h.bytes() + q + cname + a));
  h.b3 = 0x80;
  EXPECT_FALSE(primeiroEnderecoA(h.bytes() + q + cname + a.substr(0, a.size() - 1)));
  h.an = 1;
  EXPECT_FALSE(primeiroEnderecoA(h.bytes() + q + cname));
}

// One HTTP server on loopback that answers each connection with a fixed text (or holds it open
// without a word) and keeps what it was asked.
class SondaHTTP : public ::testing::Test {
 protected:
  void servir(std::string resposta, bool calar = false) {
    asio::co_spawn(
        io,
        [this, resposta, calar]() -> asio::awaitable<void> {
          auto sock = co_await ac.async_accept(asio::use_awaitable);
          pedido.clear();
          std::array<char, 4096> buf;
          while (pedido.find("\r\n\r\n") == std::string::npos) {
            const size_t n = co_await sock.async_read_some(asio::buffer(buf), asio::use_awaitable);
            pedido.append(buf.data(), n);
          }
          if (calar) {
            // Held open until the probe gives up and closes its end.
            std::error_code ec;
            co_await sock.async_read_some(asio::buffer(buf),
                                          asio::redirect_error(asio::use_awaitable, ec));
            co_return;
          }
          co_await asio::async_write(sock, asio::buffer(resposta), asio::use_awaitable);
        },
        asio::detached);
  }

  std::optional<std::string> sondar(uint16_t porta, std::chrono::milliseconds prazo = 5s) {
    std::optional<std::string> host;
    bool feito = false;
    asio::co_spawn(io,
                   sondarPortal(asio::ip::make_address_v4("127.0.0.1"), porta,
                                "www.msftconnecttest.com", "/connecttest.txt", prazo),
                   [&](std::exception_ptr e, std::optional<std::string> h) {
                     EXPECT_FALSE(e);
                     host = std::move(h);
                     feito = true;
                   });
    while (!feito && io.run_one() > 0) {
    }
    EXPECT_TRUE(feito);
    return host;
  }

  uint16_t porta() const { return ac.local_endpoint().port(); }

  asio::io_context io;
  asio::ip::tcp::acceptor ac{io,
                             asio::ip::tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0)};
  std::string pedido;
};

TEST_F(SondaHTTP, RedirecionamentoDaOHostEOPedidoEUmGETSimples) {
  servir("HTTP/1.1 302 Found\r\nLocation: http://portal.hotel.test/\r\nContent-Length: 0\r\n\r\n");
  EXPECT_EQ(sondar(porta()), "portal.hotel.test");
  EXPECT_TRUE(
      pedido.starts_with("GET /connecttest.txt HTTP/1.1\r\nHost: www.msftconnecttest.com\r\n"))
      << pedido;
}

TEST_F(SondaHTTP, RespostaAosPoucosTambemServe) {
  // The head split across writes, and the server closing right after it.
  asio::co_spawn(
      io,
      [this]() -> asio::awaitable<void> {
        auto sock = co_await ac.async_accept(asio::use_awaitable);
        for (const char* parte :
             {"HTTP/1.1 30", "2 Found\r\nLoca", "tion: http://p.hotel.test/\r\n\r\n"}) {
          co_await asio::async_write(sock, asio::buffer(std::string(parte)), asio::use_awaitable);
        }
      },
      asio::detached);
  EXPECT_EQ(sondar(porta()), "p.hotel.test");
}

TEST_F(SondaHTTP, SemPortal) {
  // A plain answer, a refused connection, a server that never answers: no portal either way.
  servir("HTTP/1.1 200 OK\r\nContent-Length: 22\r\n\r\nMicrosoft Connect Test");
  EXPECT_FALSE(sondar(porta()));
  servir("", /*calar=*/true);
  EXPECT_FALSE(sondar(porta(), 200ms));
  const uint16_t fechada = porta();
  ac.close();
  EXPECT_FALSE(sondar(fechada));
}

}  // namespace
}  // namespace tessora

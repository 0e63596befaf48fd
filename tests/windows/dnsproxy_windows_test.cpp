// The DNS proxy on Winsock: the UDP socket keeps serving after the errors Windows reports on it,
// TCP framing, and the system's own text for a failed bind.
#include <gtest/gtest.h>

#include <asio.hpp>

#include "cliente_http_falso.h"
#include "dnsproxy.h"
#include "mensagens_dns.h"
#include "relogio_falso.h"
#include "win32.h"

namespace tessora {
namespace {

using namespace teste;
using namespace std::chrono_literals;
using asio::ip::tcp;
using asio::ip::udp;

ClienteHTTPFalso::Resposta eco(const PedidoHTTP& p) {
  std::string r = p.corpo;
  r[2] = static_cast<char>(r[2] | 0x80);
  return ClienteHTTPFalso::ok(r);
}

// Runs one asynchronous receive for at most `limite`.
template <class Socket>
std::optional<std::string> receber(asio::io_context& io, Socket& s, size_t n,
                                   std::chrono::milliseconds limite = 10s) {
  std::string b(n, '\0');
  std::optional<std::string> r;
  auto pronto = [&](std::error_code ec, size_t lidos) {
    if (!ec) r = b.substr(0, lidos);
  };
  if constexpr (std::is_same_v<Socket, udp::socket>) {
    s.async_receive(asio::buffer(b), pronto);
  } else {
    asio::async_read(s, asio::buffer(b), pronto);
  }
  io.restart();
  io.run_for(limite);
  if (!io.stopped()) {
    s.cancel();
    io.restart();
    io.run();
  }
  return r;
}

class ProxyWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    cliente_.responderCom(eco);
    ASSERT_TRUE(proxy_->Ouvir({"127.0.0.1:0"}).ok());
    const std::string e = proxy_->enderecos().at(0);
    porta_ = static_cast<uint16_t>(std::stoi(e.substr(e.rfind(':') + 1)));
  }

  RelogioFalso relogio_;
  ClienteHTTPFalso cliente_;
  std::unique_ptr<ProxyDNS> proxy_ = NovoProxy(
      [] { return std::string("https://dns.tessora.test/dns-query"); }, cliente_, relogio_);
  uint16_t porta_ = 0;
  asio::io_context io_;
};

TEST_F(ProxyWindows, UDPSegueServindoAposPortaInalcancavelEDatagramaGrande) {
  const udp::endpoint proxyUDP(asio::ip::make_address("127.0.0.1"), porta_);
  {
    // A reply to a socket closed meanwhile comes back as ICMP port unreachable, which Windows
    // reports on the proxy's next receive.
    udp::socket some(io_, udp::endpoint(udp::v4(), 0));
    cliente_.segurar();
    some.send_to(asio::buffer(consulta(1, "some.br")), proxyUDP);
    cliente_.esperarSegurados(1);
  }
  cliente_.liberar();

  udp::socket c(io_, udp::endpoint(udp::v4(), 0));
  std::string grande = consulta(2, "grande.br");
  grande.resize(4097, 'p');
  c.send_to(asio::buffer(grande), proxyUDP);
  std::string certa = consulta(3, "grande.br");
  certa.resize(4096, 'p');
  c.send_to(asio::buffer(certa), proxyUDP);
  auto r = receber(io_, c, 8192);
  ASSERT_TRUE(r);
  EXPECT_EQ(idDe(*r), 3);
  EXPECT_EQ(r->size(), 4096u);
  EXPECT_EQ(cliente_.quantos(), 2u);
}

TEST_F(ProxyWindows, TCPDuasConsultasEmOrdem) {
  tcp::socket c(io_);
  c.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), porta_));
  const std::string envio = *enquadrar(consulta(1, "a.br")) + *enquadrar(consulta(2, "b.br"));
  asio::write(c, asio::buffer(envio));
  for (uint16_t id = 1; id <= 2; ++id) {
    auto prefixo = receber(io_, c, 2);
    ASSERT_TRUE(prefixo);
    const size_t n =
        size_t{static_cast<uint8_t>((*prefixo)[0])} << 8 | static_cast<uint8_t>((*prefixo)[1]);
    auto m = receber(io_, c, n);
    ASSERT_TRUE(m);
    EXPECT_EQ(idDe(*m), id);
  }
}

TEST_F(ProxyWindows, PortaOcupadaDaOTextoDoSistema) {
  udp::socket ocupa(io_, udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  const std::string alvo = "127.0.0.1:" + std::to_string(ocupa.local_endpoint().port());
  auto outro = NovoProxy([] { return std::string(); }, cliente_, relogio_);
  Erro e = outro->Ouvir({alvo});
  EXPECT_EQ(e.texto(), win32::textoErro(WSAEADDRINUSE));
}

// A home network name over Winsock: a closed port first in the list (reported, or not, on the
// proxy's connected socket) and then the network's server, which answers; the filtering resolver
// never hears of it.
TEST_F(ProxyWindows, NomeDaRedePeloServidorDaRede) {
  udp::socket servidor(io_, udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  uint16_t fechada = 0;
  {
    udp::socket s(io_, udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    fechada = s.local_endpoint().port();
  }
  proxy_->definirRedeLocal(
      {.servidores = {"127.0.0.1:" + std::to_string(fechada),
                      "127.0.0.1:" + std::to_string(servidor.local_endpoint().port())},
       .sufixos = {}});
  // The network's server answers on the same io_context as the client's receive below.
  std::string q(512, '\0');
  udp::endpoint de;
  servidor.async_receive_from(asio::buffer(q), de, [&](std::error_code ec, size_t n) {
    if (ec) return;
    q.resize(n);
    const std::string r =
        respostaPara(q, registro(ponteiroPergunta, tipoA, bytesV4(10, 99, 0, 7)), 1);
    servidor.send_to(asio::buffer(r), de, 0, ec);
  });
  udp::socket c(io_, udp::endpoint(udp::v4(), 0));
  c.send_to(asio::buffer(consulta(7, "impressora.lan")),
            udp::endpoint(asio::ip::make_address("127.0.0.1"), porta_));
  std::string b(512, '\0');
  std::optional<std::string> r;
  c.async_receive(asio::buffer(b), [&](std::error_code ec, size_t n) {
    if (!ec) r = b.substr(0, n);
  });
  io_.restart();
  io_.run_for(10s);  // ends early once both are done
  ASSERT_TRUE(r);
  EXPECT_EQ(idDe(*r), 7);
  EXPECT_EQ(r->substr(r->size() - 4), bytesV4(10, 99, 0, 7));
  EXPECT_EQ(cliente_.quantos(), 0u);
}

}  // namespace
}  // namespace tessora

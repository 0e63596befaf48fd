#include "dns_simples.h"

#include <algorithm>
#include <array>
#include <random>
#include <utility>
#include <variant>

#include "asio_inclusao.h"
#include "mensagem_dns.h"

namespace tessora {

namespace {

using asio::ip::tcp;
using asio::ip::udp;
using namespace asio::experimental::awaitable_operators;
using Instante = std::chrono::steady_clock::time_point;

constexpr auto comErro = asio::experimental::as_tuple(asio::use_awaitable);

// The identifier the server sees is not the client's: with a fresh socket's random port it is
// what keeps a forged answer from another host of the network hard to slip in.
uint16_t novoIdentificador() {
  thread_local std::mt19937 gerador{std::random_device{}()};
  return static_cast<uint16_t>(std::uniform_int_distribution<int>(0, 0xFFFF)(gerador));
}

char minuscula(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool truncada(std::string_view m) {
  return (byteEm(m, 2) & 0x02) != 0;
}

// One exchange over UDP with one server, until `limite`.
asio::awaitable<std::optional<std::string>> perguntarUDP(udp::endpoint servidor,
                                                         const std::string& q, Instante limite) {
  auto executor = co_await asio::this_coro::executor;
  udp::socket sock(executor);
  std::error_code ec;
  sock.open(servidor.protocol(), ec);
  // Connected, so that the system drops datagrams from any other address and reports the
  // server's port as closed.
  if (!ec) sock.connect(servidor, ec);
  if (ec) co_return std::nullopt;
  auto [erroEnvio, enviados] = co_await sock.async_send(asio::buffer(q), comErro);
  if (erroEnvio || enviados != q.size()) co_return std::nullopt;
  asio::steady_timer prazo(executor);
  prazo.expires_at(limite);
  std::string buf(65535, '\0');
  for (;;) {
    auto r = co_await (sock.async_receive(asio::buffer(buf), comErro) || prazo.async_wait(comErro));
    if (r.index() == 1) co_return std::nullopt;
    auto [erro, lidos] = std::get<0>(r);
    if (erro) co_return std::nullopt;  // the port is closed, the network is down: next server
    const std::string_view resposta(buf.data(), lidos);
    if (respostaCombina(q, resposta)) co_return std::string(resposta);
  }
}

asio::awaitable<std::optional<std::string>> trocaTCP(tcp::socket& sock, tcp::endpoint servidor,
                                                     std::string quadro) {
  auto [erroConexao] = co_await sock.async_connect(servidor, comErro);
  if (erroConexao) co_return std::nullopt;
  auto [erroEscrita, escritos] = co_await asio::async_write(sock, asio::buffer(quadro), comErro);
  if (erroEscrita) co_return std::nullopt;
  std::array<char, 2> tamanho{};
  auto [erroTamanho, n] = co_await asio::async_read(sock, asio::buffer(tamanho), comErro);
  if (erroTamanho) co_return std::nullopt;
  std::string m(u16Em(std::string_view(tamanho.data(), 2), 0), '\0');
  auto [erroCorpo, lidos] = co_await asio::async_read(sock, asio::buffer(m), comErro);
  if (erroCorpo) co_return std::nullopt;
  co_return m;
}

// The same question over TCP of the same server, until `limite`.
asio::awaitable<std::optional<std::string>> perguntarTCP(udp::endpoint servidor,
                                                         const std::string& q, Instante limite) {
  std::optional<std::string> quadro = enquadrar(q);
  if (!quadro) co_return std::nullopt;
  auto executor = co_await asio::this_coro::executor;
  tcp::socket sock(executor);
  asio::steady_timer prazo(executor);
  prazo.expires_at(limite);
  auto r = co_await (
      trocaTCP(sock, tcp::endpoint(servidor.address(), servidor.port()), std::move(*quadro)) ||
      prazo.async_wait(comErro));
  if (r.index() == 1) co_return std::nullopt;
  std::optional<std::string> m = std::move(std::get<0>(r));
  if (!m || !respostaCombina(q, *m)) co_return std::nullopt;
  co_return m;
}

}  // namespace

bool respostaCombina(std::string_view pergunta, std::string_view resposta) {
  const std::optional<size_t> fim = fimPergunta(pergunta);
  if (!fim || fimPergunta(resposta) != fim) return false;
  if ((byteEm(resposta, 2) & 0x80) == 0 || u16Em(resposta, 0) != u16Em(pergunta, 0)) return false;
  const size_t fimNome = *fim - 4;
  for (size_t i = tamanhoCabecalhoDNS; i < fimNome; ++i) {
    if (minuscula(pergunta[i]) != minuscula(resposta[i])) return false;
  }
  return pergunta.substr(fimNome, 4) == resposta.substr(fimNome, 4);  // type and class
}

asio::awaitable<std::optional<std::string>> perguntarDNSSimples(
    std::vector<udp::endpoint> servidores, std::string q, PrazosDNSSimples prazos) {
  if (!fimPergunta(q)) co_return std::nullopt;
  const std::array<char, 2> idCliente = {q[0], q[1]};
  const uint16_t id = novoIdentificador();
  q[0] = static_cast<char>(id >> 8);
  q[1] = static_cast<char>(id & 0xFF);
  const Instante fim = std::chrono::steady_clock::now() + prazos.total;
  for (const udp::endpoint& servidor : servidores) {
    const Instante agora = std::chrono::steady_clock::now();
    if (agora >= fim) break;
    const Instante limite = std::min<Instante>(agora + prazos.porServidor, fim);
    std::optional<std::string> r = co_await perguntarUDP(servidor, q, limite);
    if (!r) continue;
    // A truncated answer passed on would bring the client back over TCP to the proxy, which
    // would ask over UDP again and get the same: so TCP is tried here, and the truncated answer
    // is what the client gets only when that fails.
    if (truncada(*r)) {
      const Instante limiteTCP =
          std::min<Instante>(std::chrono::steady_clock::now() + prazos.porServidor, fim);
      if (auto inteira = co_await perguntarTCP(servidor, q, limiteTCP)) r = std::move(inteira);
    }
    (*r)[0] = idCliente[0];
    (*r)[1] = idCliente[1];
    co_return r;
  }
  co_return std::nullopt;
}

}  // namespace tessora

#include "sonda_portal.h"

#include <algorithm>
#include <memory>

#include "asio_inclusao.h"
#include "config.h"
#include "mensagem_dns.h"
#include "portal_cativo.h"
#include "texto.h"

namespace tessora {

namespace {

constexpr auto comErro = asio::experimental::as_tuple(asio::use_awaitable);
constexpr uint16_t tipoA = 1;
constexpr uint16_t classeIN = 1;

std::string u16(uint16_t v) {
  return {static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)};
}

bool letraOuDigito(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// A host name of letters, digits and hyphens in labels of 1 to 63 bytes, at most 253 in all.
bool nomeDNSSimples(std::string_view h) {
  if (h.empty() || h.size() > 253) return false;
  size_t rotulo = 0;
  for (char c : h) {
    if (c == '.') {
      if (rotulo == 0) return false;
      rotulo = 0;
    } else if (letraOuDigito(c) || c == '-') {
      if (++rotulo > 63) return false;
    } else {
      return false;
    }
  }
  return rotulo > 0;
}

// The host of a URL's authority ("user@host:port"), lower-cased and checked; an IPv6 literal
// loses its brackets.
std::optional<std::string> hostDaAutoridade(std::string_view autoridade) {
  if (const size_t arroba = autoridade.rfind('@'); arroba != std::string_view::npos) {
    autoridade.remove_prefix(arroba + 1);
  }
  if (autoridade.starts_with('[')) {
    const size_t fecha = autoridade.find(']');
    if (fecha == std::string_view::npos) return std::nullopt;
    std::error_code ec;
    auto ip = asio::ip::make_address_v6(std::string(autoridade.substr(1, fecha - 1)), ec);
    if (ec) return std::nullopt;
    return ip.to_string();
  }
  std::string host = nomeNormalizado(autoridade.substr(0, autoridade.find(':')));
  std::error_code ec;
  if (auto ip = asio::ip::make_address_v4(host, ec); !ec) return ip.to_string();
  if (!nomeDNSSimples(host)) return std::nullopt;
  // All digits and dots but not an address: neither a name nor an IP.
  if (std::all_of(host.begin(), host.end(),
                  [](char c) { return c == '.' || (c >= '0' && c <= '9'); }))
    return std::nullopt;
  return host;
}

bool comecaSemCaixa(std::string_view s, std::string_view prefixo) {
  return s.size() >= prefixo.size() && iguaisSemCaixa(s.substr(0, prefixo.size()), prefixo);
}

std::string_view semEspacos(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

struct Conexao {
  explicit Conexao(const asio::any_io_executor& ex) : sock(ex), prazo(ex) {}
  asio::ip::tcp::socket sock;
  asio::steady_timer prazo;
};

asio::awaitable<void> vigiar(std::shared_ptr<Conexao> c) {
  auto [ec] = co_await c->prazo.async_wait(comErro);
  if (!ec) {
    std::error_code ignorado;
    c->sock.close(ignorado);
  }
}

}  // namespace

std::string perguntaA(std::string_view nome, uint16_t id) {
  std::string q = u16(id) + std::string("\x01\x00", 2) + u16(1) + u16(0) + u16(0) + u16(0);
  while (!nome.empty()) {
    const size_t ponto = nome.find('.');
    const std::string_view rotulo = nome.substr(0, ponto);
    q += static_cast<char>(rotulo.size());
    q += rotulo;
    nome = ponto == std::string_view::npos ? std::string_view() : nome.substr(ponto + 1);
  }
  q += '\0';
  return q + u16(tipoA) + u16(classeIN);
}

std::optional<asio::ip::address_v4> primeiroEnderecoA(std::string_view r) {
  const std::optional<size_t> fim = fimPergunta(r);
  if (!fim || (byteEm(r, 3) & 0x0F) != 0) return std::nullopt;
  size_t pos = *fim;
  for (uint16_t i = 0, n = u16Em(r, 6); i < n; ++i) {
    const FimNome nome = pularNome(r, pos);
    if (!nome.ok || nome.pos + 10 > r.size()) return std::nullopt;
    const uint16_t tipo = u16Em(r, nome.pos);
    const uint16_t classe = u16Em(r, nome.pos + 2);
    const uint16_t tamanho = u16Em(r, nome.pos + 8);
    pos = nome.pos + 10;
    if (pos + tamanho > r.size()) return std::nullopt;
    if (tipo == tipoA && classe == classeIN && tamanho == 4) {
      return asio::ip::address_v4(
          {byteEm(r, pos), byteEm(r, pos + 1), byteEm(r, pos + 2), byteEm(r, pos + 3)});
    }
    pos += tamanho;
  }
  return std::nullopt;
}

std::optional<std::string> hostRedirecionamento(std::string_view cabecalho,
                                                std::string_view hostPedido) {
  // "HTTP/1.x NNN reason"
  const size_t fimLinha = cabecalho.find('\n');
  const std::string_view status = cabecalho.substr(0, fimLinha);
  if (!status.starts_with("HTTP/1.") || status.size() < 12 || status[8] != ' ') return std::nullopt;
  const std::string_view codigo = status.substr(9, 3);
  if (codigo != "301" && codigo != "302" && codigo != "303" && codigo != "307" && codigo != "308") {
    return std::nullopt;
  }
  if (status.size() > 12 && status[12] != ' ' && status[12] != '\r') return std::nullopt;
  std::optional<std::string_view> local;
  for (size_t ini = fimLinha; ini != std::string_view::npos && ini < cabecalho.size();) {
    ++ini;
    const size_t fim = cabecalho.find('\n', ini);
    const std::string_view linha =
        cabecalho.substr(ini, fim == std::string_view::npos ? fim : fim - ini);
    ini = fim;
    if (comecaSemCaixa(linha, "location:")) {
      local = semEspacos(linha.substr(9));
      break;
    }
  }
  if (!local || local->empty()) return std::nullopt;
  std::string_view url = *local;
  if (comecaSemCaixa(url, "http://")) {
    url.remove_prefix(7);
  } else if (comecaSemCaixa(url, "https://")) {
    url.remove_prefix(8);
  } else if (url.starts_with("//")) {
    url.remove_prefix(2);
  } else if (url.find(':') == std::string_view::npos || url.find(':') > url.find_first_of("/?#")) {
    return nomeNormalizado(hostPedido);  // a path on the same host
  } else {
    return std::nullopt;  // another scheme
  }
  return hostDaAutoridade(url.substr(0, url.find_first_of("/?#")));
}

asio::awaitable<std::optional<std::string>> sondarPortal(asio::ip::address_v4 ip, uint16_t porta,
                                                         std::string host, std::string caminho,
                                                         std::chrono::milliseconds prazo) {
  auto c = std::make_shared<Conexao>(co_await asio::this_coro::executor);
  c->prazo.expires_after(prazo);
  asio::co_spawn(c->sock.get_executor(), vigiar(c), asio::detached);
  // Whatever happens below, the watchdog ends with the probe.
  struct Fim {
    std::shared_ptr<Conexao> c;
    ~Fim() {
      std::error_code ec;
      c->sock.close(ec);
      try {
        c->prazo.cancel();
      } catch (const std::exception&) {
        // The timer then runs out by itself, on a closed socket.
      }
    }
  } fim{c};

  auto [ec] = co_await c->sock.async_connect(asio::ip::tcp::endpoint(ip, porta), comErro);
  if (ec) co_return std::nullopt;
  const std::string pedido = "GET " + caminho + " HTTP/1.1\r\nHost: " + host +
                             "\r\nUser-Agent: " + std::string(agenteUsuario) +
                             "\r\nAccept: */*\r\nConnection: close\r\n\r\n";
  std::tie(ec, std::ignore) = co_await asio::async_write(c->sock, asio::buffer(pedido), comErro);
  if (ec) co_return std::nullopt;
  std::string resposta;
  std::array<char, 2048> buf;
  while (resposta.find("\r\n\r\n") == std::string::npos &&
         resposta.size() < maiorRespostaSondaPortal) {
    size_t n = 0;
    std::tie(ec, n) = co_await c->sock.async_read_some(asio::buffer(buf), comErro);
    resposta.append(buf.data(), n);
    if (ec) break;  // the end of the stream included: what came is read as it is
  }
  if (!c->sock.is_open()) co_return std::nullopt;  // the time ran out
  co_return hostRedirecionamento(resposta, host);
}

}  // namespace tessora

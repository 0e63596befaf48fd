#include "dnsproxy.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <future>
#include <thread>
#include <tuple>
#include <utility>

#include "asio_inclusao.h"
#include "config.h"
#include "dns_simples.h"
#include "endereco.h"
#include "log.h"
#include "rede_local.h"
#include "sockets.h"
#include "sonda_portal.h"

namespace tessora {

namespace {

using asio::ip::tcp;
using asio::ip::udp;

constexpr auto comErro = asio::experimental::as_tuple(asio::use_awaitable);

// Datagrams taken from a UDP socket in one go before the proxy's other work gets its turn.
constexpr int loteUDP = 64;
// The receive buffer asked for each UDP socket, in bytes.
constexpr int bufferRecepcaoUDP = 1 << 20;

// Both mean that Fechar closed the socket under a pending or a new operation.
bool fechado(const std::error_code& ec) {
  return ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor;
}

// The socket cannot take or give anything without waiting.
bool naoPronto(const std::error_code& ec) {
  return ec == asio::error::would_block || ec == asio::error::try_again;
}

}  // namespace

// ---- The forward's own deadline ------------------------------------------------------------

// Each forward attempt has a deadline of its own, far shorter than the HTTPS client's 8 s: a
// connection that died without a word (a silent upstream, a network gone in sleep) would
// otherwise hold every query put on it for 8 s, long after its DNS client gave up. Past the
// deadline the client shuts that connection down and sends the query once more on a new one.
//
// The deadline is four times the p99 of the last 256 forwards answered at the first attempt,
// kept between 1 s and 3 s, and 3 s until 32 forwards were timed:
// - forwards take 1-2 ms to a resolver on loopback (p99 1.7 ms, docs/notas/2026-12-16-bench-dns.md)
//   and tens of ms across the internet, so 1 s is far past a healthy upstream's tail; Windows'
//   resolver asks again after 1 s, and an answer later than that finds the client already on
//   its second try;
// - four times the p99 keeps the normal answers of a slow link (a phone's hotspot, a satellite
//   link, an uncached name the resolver recurses for) from being cut off and sent twice;
// - at most 3 s, so that both attempts end within the client's 8 s, and a start with no figures
//   yet (whose first forward also dials and shakes hands) gets that much.
// The second attempt gets half the deadline: a new connection on a sound path costs a few round
// trips, far less than that, and at the 1 s floor both attempts end within the 2 s that DNS
// clients wait, so a silent upstream's queries get SERVFAIL rather than nothing.
// While the upstream is silent (a forward failed with no answer at all, even when sent twice, and
// none has been answered since) forwards go once: a second attempt could only fail as well, and
// would hold each query past its client's patience.
class TemposEncaminhar {
 public:
  static constexpr std::chrono::milliseconds minimo{1000};
  static constexpr std::chrono::milliseconds maximo{3000};
  static constexpr size_t janela = 256;
  static constexpr size_t minimoAmostras = 32;
  static constexpr int fator = 4;

  std::chrono::milliseconds prazo() const { return prazo_; }
  std::chrono::milliseconds prazoRepeticao() const { return prazo_ / 2; }
  bool repetir() const { return !silencio_; }
  /// An answer came, whatever its status: the upstream is there.
  void respondeu() { silencio_ = false; }
  /// No answer came, from either attempt.
  void semResposta() { silencio_ = true; }

  void anotar(std::chrono::steady_clock::duration d) {
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(d).count();
    if (amostras_.size() < janela) {
      amostras_.push_back(us);
    } else {
      amostras_[proxima_] = us;
    }
    proxima_ = (proxima_ + 1) % janela;
    // The percentile is taken again only every 32 forwards: it costs a copy and a partial sort.
    if (++novas_ >= minimoAmostras) {
      novas_ = 0;
      recalcular();
    }
  }

 private:
  void recalcular() {
    std::vector<int64_t> v = amostras_;
    const size_t i = v.size() * 99 / 100;
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(i), v.end());
    const auto p99 = std::chrono::microseconds(v[i]);
    prazo_ = std::clamp(std::chrono::ceil<std::chrono::milliseconds>(fator * p99), minimo, maximo);
  }

  std::vector<int64_t> amostras_;  // microseconds
  size_t proxima_ = 0;
  size_t novas_ = 0;
  std::chrono::milliseconds prazo_ = maximo;
  bool silencio_ = false;
};

// ---- Sockets and the proxy's thread --------------------------------------------------------

struct Execucao {
  asio::io_context io{1};
  asio::executor_work_guard<asio::io_context::executor_type> trabalho{io.get_executor()};
  std::thread linha;

  void iniciar() {
    linha = std::thread([this] {
      for (;;) {
        try {
          io.run();
          return;
        } catch (const std::exception&) {
          // A handler let an exception out; the other tasks go on.
        }
      }
    });
  }
  void parar() {
    trabalho.reset();
    io.stop();
    if (linha.joinable()) linha.join();
  }
  // Runs `f` on the proxy's thread and waits for it.
  template <class F>
  void executarEsperar(F&& f) {
    if (io.get_executor().running_in_this_thread()) {
      f();
      return;
    }
    std::promise<void> feito;
    asio::post(io, [&] {
      f();
      feito.set_value();
    });
    feito.get_future().wait();
  }
};

struct SocketUDP {
  udp::socket sock;
  std::string endereco;
};

struct OuvinteTCP {
  tcp::acceptor ac;
};

// The home network as last set: its suffixes, and its servers already as endpoints (texts that
// are not an IP address and port, and unspecified addresses, left out).
struct RedeDefinida {
  std::vector<std::string> sufixos;
  std::vector<udp::endpoint> servidores;
};

namespace {

struct ConexaoTCP {
  explicit ConexaoTCP(tcp::socket s) : sock(std::move(s)), prazo(sock.get_executor()) {}
  tcp::socket sock;
  asio::steady_timer prazo;
  std::chrono::steady_clock::time_point limite;  // moved on by each message
};

// The completion of one HTTPS exchange, shared with the client's callback. The execution is
// declared first so that it is released last: a handler that is dropped unrun unwinds its
// coroutine through the io_context, which must still exist then.
template <class Handler>
struct Pendente {
  Pendente(std::shared_ptr<Execucao> e, Handler h)
      : execucao(std::move(e)), handler(std::move(h)) {}
  std::shared_ptr<Execucao> execucao;
  std::optional<Handler> handler;
  std::atomic_flag entregue;

  void entregar(Resultado<RespostaHTTP> r) {
    if (entregue.test_and_set()) return;
    try {
      asio::post(execucao->io, [h = std::move(*handler), r = std::move(r)]() mutable {
        std::move(h)(std::move(r));
      });
    } catch (const std::exception&) {
      // Out of memory: the query's task is unwound without an answer.
    }
    handler.reset();
  }
};

}  // namespace

struct MotorProxy {
  using Executor = asio::io_context::executor_type;

  static int64_t agora(ProxyDNS& p) { return p.relogio_.agoraUnixNano(); }

  // Sends one request through the shared client and resumes on the proxy's thread.
  static asio::awaitable<Resultado<RespostaHTTP>> enviarHTTP(ProxyDNS& p, PedidoHTTP pedido) {
    auto iniciar = [&p](auto handler, PedidoHTTP ped) {
      auto pend = std::make_shared<Pendente<decltype(handler)>>(p.execucao_, std::move(handler));
      try {
        p.Cliente.enviar(std::move(ped),
                         [pend](Resultado<RespostaHTTP> r) { pend->entregar(std::move(r)); });
      } catch (const std::exception& e) {
        pend->entregar(Erro(e.what()));
      }
    };
    co_return co_await asio::async_initiate<decltype(asio::use_awaitable),
                                            void(Resultado<RespostaHTTP>)>(
        iniciar, asio::use_awaitable, std::move(pedido));
  }

  struct RespostaDoH {
    Erro erro;
    std::string corpo;
    int tentativas = 1;
  };

  static asio::awaitable<RespostaDoH> doh(ProxyDNS& p, std::string_view q) {
    PedidoHTTP pedido;
    pedido.corpo.assign(q);
    pedido.corpo[0] = 0;  // RFC 8484 section 4.1: identifier 0, for HTTP caching
    pedido.corpo[1] = 0;
    pedido.url = p.URL();
    pedido.cabecalhos = {{"content-type", "application/dns-message"},
                         {"accept", "application/dns-message"}};
    pedido.limiteCorpo = maiorCorpoDoH;
    pedido.corpoSo200 = true;
    // A DNS query may go twice: past the deadline, once more on a new connection.
    pedido.limite = p.tempos_->prazo();
    pedido.repetirUmaVez = p.tempos_->repetir();
    pedido.limiteRepeticao = p.tempos_->prazoRepeticao();
    Resultado<RespostaHTTP> r = co_await enviarHTTP(p, std::move(pedido));
    if (!r.ok()) {
      p.tempos_->semResposta();
      co_return RespostaDoH{r.erro(), {}};
    }
    p.tempos_->respondeu();
    if (r->status != 200) co_return RespostaDoH{Erro(r->textoStatus), {}};
    if (r->corpo.size() > maiorCorpoDoH) r->corpo.resize(maiorCorpoDoH);
    co_return RespostaDoH{r->erroLeitura, std::move(r->corpo), r->tentativas};
  }

  // Resolver's forwarding half: the answer with q's identifier, or the SERVFAIL built from q.
  static asio::awaitable<std::string> encaminhar(ProxyDNS& p, std::string q) {
    // The question's name, read once for the answers given here rather than forwarded.
    if (const std::optional<std::string> nome = nomePergunta(q)) {
      // The service's own probes: answered before any forward, and never put in the cache.
      if (auto sonda = p.responderSonda(q, *nome)) co_return std::move(*sonda);
      if (auto daRede = co_await responderRede(p, q, *nome)) co_return std::move(*daRede);
      // While a captive portal's window is open, its few names go to the network's server.
      if (auto portal = co_await perguntarPortal(p, q, *nome)) co_return std::move(*portal);
    }
    std::optional<std::string> resp;
    try {
      const auto inicio = p.relogio_.agoraMonotonico();
      RespostaDoH d = co_await doh(p, q);
      if (d.erro.ok() && d.corpo.size() >= tamanhoCabecalhoDNS) {
        resp = std::move(d.corpo);
        // A second attempt's time says how long the first waited, not how the upstream answers.
        if (d.tentativas == 1) p.tempos_->anotar(p.relogio_.agoraMonotonico() - inicio);
      }
    } catch (const std::exception&) {
      // Counts as a failed forward, like any other.
    }
    if (!resp) {
      p.ultimoErr.store(agora(p));
      if (auto bilhete = p.portal_.falha()) {
        asio::co_spawn(p.execucao_->io, executarSondaPortal(p, *bilhete), asio::detached);
      }
      co_return servfail(q);
    }
    p.ultimoOK.store(agora(p));
    p.portal_.sucesso();
    (*resp)[0] = q[0];
    (*resp)[1] = q[1];
    try {
      p.cache->guardar(q, *resp);
    } catch (const std::exception&) {
      // Not kept; the answer still goes out.
    }
    co_return std::move(*resp);
  }

  // A "host:port" text as an endpoint; nothing when the host is not an IP address.
  static std::optional<udp::endpoint> pontoFinal(std::string_view texto) {
    auto hp = separarHostPorta(texto);
    if (!hp.ok()) return std::nullopt;
    std::error_code ec;
    asio::ip::address ip = asio::ip::make_address(hp->host, ec);
    if (ec) return std::nullopt;
    if (ip.is_v6() && ip.to_v6().is_v4_mapped()) {
      ip = asio::ip::make_address_v4(asio::ip::v4_mapped, ip.to_v6());
    }
    return udp::endpoint(ip, hp->porta);
  }

  static std::shared_ptr<const RedeDefinida> redeAtual(ProxyDNS& p) {
    std::lock_guard trava(p.muRede_);
    return p.rede_;
  }

  // The servers of `rede` that may be asked, in order: never one of the proxy's own listening
  // addresses, which would send the query round in a circle.
  static std::vector<udp::endpoint> servidoresPermitidos(ProxyDNS& p, const RedeDefinida& rede) {
    std::vector<std::string> proprios;
    {
      std::lock_guard trava(p.muRede_);
      proprios = p.proprios_;
    }
    std::vector<udp::endpoint> r;
    for (const udp::endpoint& e : rede.servidores) {
      const bool proprio = std::any_of(proprios.begin(), proprios.end(),
                                       [&e](const std::string& x) { return pontoFinal(x) == e; });
      if (!proprio) r.push_back(e);
    }
    return r;
  }

  // Sends q as plain DNS to the home network's servers: the raw answer with q's identifier, or
  // nothing when none answered in time (or none is known).
  static asio::awaitable<std::optional<std::string>> perguntarRede(ProxyDNS& p, std::string q) {
    std::vector<udp::endpoint> servidores = servidoresPermitidos(p, *redeAtual(p));
    if (servidores.empty()) co_return std::nullopt;
    co_return co_await perguntarDNSSimples(std::move(servidores), std::move(q));
  }

  // A home network name, while the network's server is known, is asked there and never forwarded
  // nor cached (the answer belongs to the network of the moment); the client gets it filtered, or
  // SERVFAIL when the server does not answer. Nothing for any other name.
  static asio::awaitable<std::optional<std::string>> responderRede(ProxyDNS& p,
                                                                   const std::string& q,
                                                                   const std::string& nome) {
    const std::shared_ptr<const RedeDefinida> rede = redeAtual(p);
    if (rede->servidores.empty() || !nomeDaRede(nome, rede->sufixos)) co_return std::nullopt;
    std::vector<udp::endpoint> servidores = servidoresPermitidos(p, *rede);
    if (servidores.empty()) co_return std::nullopt;
    std::optional<std::string> r = co_await perguntarDNSSimples(std::move(servidores), q);
    if (!r) co_return servfail(q);
    co_return filtrarRespostaRede(q, *r, rede->sufixos);
  }

  // ---- Captive portals ----

  // A name of the open window, asked of the network's server and passed on as it answers (a
  // portal's addresses are public ones): never cached, and no forward for the health rule. The
  // SERVFAIL when the server does not answer. Nothing for every other name.
  static asio::awaitable<std::optional<std::string>> perguntarPortal(ProxyDNS& p,
                                                                     const std::string& q,
                                                                     const std::string& nome) {
    if (!p.portal_.permitido(nome)) co_return std::nullopt;
    std::optional<std::string> r;
    try {
      r = co_await perguntarRede(p, q);
    } catch (const std::exception&) {
      // As if the server had not answered.
    }
    if (!r || r->size() < tamanhoCabecalhoDNS) co_return servfail(q);
    co_return r;
  }

  // The probe: the connectivity-test host's address from the network's server, then its page
  // fetched there; a redirect names the portal. The window's rules hear the outcome whatever
  // happens, so that the next probe is not held up.
  static asio::awaitable<void> executarSondaPortal(ProxyDNS& p, uint64_t bilhete) {
    std::optional<std::string> host;
    try {
      const std::string nome(nomesTesteConectividade[0]);
      const std::optional<std::string> r = co_await perguntarRede(p, perguntaA(nome, 0));
      if (auto ip = r ? primeiroEnderecoA(*r) : std::nullopt) {
        host = co_await sondarPortal(*ip, p.portaSondaPortal_.load(), nome,
                                     std::string(caminhoTesteConectividade), prazoSondaPortal);
      }
    } catch (const std::exception&) {
      host.reset();
    }
    p.portal_.resultadoSonda(bilhete, std::move(host));
  }

  static asio::awaitable<std::optional<std::string>> resolver(ProxyDNS& p, std::string q) {
    if (q.size() < tamanhoCabecalhoDNS) co_return std::nullopt;
    if (auto r = p.cache->pegar(q)) co_return r;
    co_return co_await encaminhar(p, std::move(q));
  }

  // ---- UDP ----

  static asio::awaitable<void> enviarUDP(std::shared_ptr<SocketUDP> s, udp::endpoint para,
                                         std::string r) {
    co_await s->sock.async_send_to(asio::buffer(r), para, comErro);  // errors ignored
  }

  // Sends at once when the socket takes it, which is the rule on loopback; a full send buffer
  // hands the reply to a task of its own instead of holding up the receive loop.
  static void responderUDP(const std::shared_ptr<SocketUDP>& s, const udp::endpoint& para,
                           std::string r) {
    std::error_code ec;
    s->sock.send_to(asio::buffer(r), para, 0, ec);
    if (naoPronto(ec)) {
      asio::co_spawn(s->sock.get_executor(), enviarUDP(s, para, std::move(r)), asio::detached);
    }
  }

  static asio::awaitable<void> tarefaUDP(ProxyDNS& p, std::shared_ptr<SocketUDP> s, std::string q,
                                         udp::endpoint de) {
    std::string r = co_await encaminhar(p, std::move(q));
    std::error_code ec;
    s->sock.send_to(asio::buffer(r), de, 0, ec);
    if (naoPronto(ec)) {
      co_await s->sock.async_send_to(asio::buffer(r), de, comErro);
    }
  }

  // One datagram as received, still in the socket's receive buffer.
  static void atenderDatagrama(ProxyDNS& p, const std::shared_ptr<SocketUDP>& s,
                               std::string_view datagrama, const udp::endpoint& de) {
    if (datagrama.size() < tamanhoCabecalhoDNS || datagrama.size() > maiorDatagrama) return;
    try {
      // A hit is answered right here, straight from the receive buffer: that costs less than a
      // copy and a task. A miss gets its copy and a task of its own.
      if (auto r = p.cache->pegar(datagrama)) {
        responderUDP(s, de, std::move(*r));
      } else {
        asio::co_spawn(s->sock.get_executor(), tarefaUDP(p, s, std::string(datagrama), de),
                       asio::detached);
      }
    } catch (const std::exception&) {
      // Out of memory for this datagram; the next one may fare better.
    }
  }

  static asio::awaitable<void> servirUDP(ProxyDNS& p, std::shared_ptr<SocketUDP> s) {
    // One byte more than the largest datagram taken: a receive that fills it was longer, since
    // some platforms truncate silently instead of reporting the size.
    std::array<char, maiorDatagrama + 1> buf;
    udp::endpoint de;
    for (;;) {
      std::error_code ec;
      size_t n = 0;
      try {
        std::tie(ec, n) = co_await s->sock.async_receive_from(asio::buffer(buf), de, comErro);
      } catch (const std::exception&) {
        // No memory for the operation: the socket is served until it is closed, whatever comes.
        if (!s->sock.is_open()) co_return;
        continue;
      }
      // Whatever else has queued up is taken at once, without a trip through the scheduler for
      // each datagram: a busy socket costs one wake-up per batch. The batch is bounded so that
      // answers from the HTTPS client and TCP connections get their turn.
      for (int lote = 0;;) {
        if (!ec) {
          atenderDatagrama(p, s, std::string_view(buf.data(), n), de);
        } else if (fechado(ec) || !s->sock.is_open()) {
          co_return;
        }  // else ICMP reports, oversized datagrams: the socket goes on
        if (++lote == loteUDP) break;
        n = s->sock.receive_from(asio::buffer(buf), de, 0, ec);
        if (naoPronto(ec)) break;
      }
    }
  }

  // ---- TCP ----

  static asio::awaitable<void> vigiar(std::shared_ptr<ConexaoTCP> c) {
    while (c->sock.is_open()) {
      c->prazo.expires_at(c->limite);
      co_await c->prazo.async_wait(comErro);
      if (c->sock.is_open() && std::chrono::steady_clock::now() >= c->limite) {
        std::error_code ec;
        c->sock.close(ec);
      }
    }
  }

  static asio::awaitable<void> servirConexao(ProxyDNS& p, std::shared_ptr<ConexaoTCP> c) {
    c->limite = std::chrono::steady_clock::now() + p.prazoTCP_;
    asio::co_spawn(c->sock.get_executor(), vigiar(c), asio::detached);
    std::error_code ec;
    // An answer goes out as soon as it is written, even while the previous one is unacknowledged:
    // a client that waits for it before asking again must not wait for a delayed ACK.
    c->sock.set_option(tcp::no_delay(true), ec);
    // Reads and writes are tried at once, which nearly always succeeds with a client that keeps
    // queries coming, and wait for the socket only when it is not ready.
    c->sock.non_blocking(true, ec);
    LeitorQuadros leitor;
    std::array<char, 2048> buf;
    for (;;) {
      // One deadline covers the wait for the message, its resolution and the answer's write.
      c->limite = std::chrono::steady_clock::now() + p.prazoTCP_;
      std::optional<std::string> m;
      while (!(m = leitor.proximo())) {
        size_t n = c->sock.read_some(asio::buffer(buf), ec);
        if (naoPronto(ec)) {
          std::tie(ec, n) = co_await c->sock.async_read_some(asio::buffer(buf), comErro);
        }
        if (ec) break;
        leitor.receber(std::string_view(buf.data(), n));
      }
      if (!m || m->size() < tamanhoCabecalhoDNS) break;
      std::optional<std::string> r = p.cache->pegar(*m);
      if (!r) r = co_await encaminhar(p, std::move(*m));
      std::optional<std::string> quadro = enquadrar(*r);
      if (!quadro) break;
      size_t escritos = c->sock.write_some(asio::buffer(*quadro), ec);
      if (naoPronto(ec)) {
        escritos = 0;
        ec.clear();
      }
      if (!ec && escritos < quadro->size()) {
        std::tie(ec, std::ignore) =
            co_await asio::async_write(c->sock, asio::buffer(*quadro) + escritos, comErro);
      }
      if (ec) break;
    }
    c->sock.close(ec);
    c->prazo.cancel();
  }

  static asio::awaitable<void> servirTCP(ProxyDNS& p, std::shared_ptr<OuvinteTCP> l) {
    for (;;) {
      std::optional<std::tuple<std::error_code, tcp::socket>> aceita;
      try {
        aceita.emplace(co_await l->ac.async_accept(comErro));
      } catch (const std::exception&) {
        if (!l->ac.is_open()) co_return;
        continue;
      }
      auto& [ec, sock] = *aceita;
      if (ec) {
        if (fechado(ec) || !l->ac.is_open()) co_return;
        continue;
      }
      try {
        asio::co_spawn(l->ac.get_executor(),
                       servirConexao(p, std::make_shared<ConexaoTCP>(std::move(sock))),
                       asio::detached);
      } catch (const std::exception&) {
        // Out of memory: this connection is dropped.
      }
    }
  }

  // ---- Opening ----

  struct Abertos {
    std::shared_ptr<SocketUDP> udp;
    std::shared_ptr<OuvinteTCP> tcp;
    bool ipv4 = false;
  };

  static Resultado<asio::ip::address> enderecoIP(asio::io_context& io, const std::string& host) {
    std::error_code ec;
    auto ip = asio::ip::make_address(host, ec);
    if (!ec) return ip;
    udp::resolver r(io);
    auto res = r.resolve(host, "0", udp::resolver::passive, ec);
    if (ec) return Erro(textoErroRede(ec));
    if (res.empty()) return Erro("nenhum endereço para " + host);
    return res.begin()->endpoint().address();
  }

  // UDP and then TCP on one address and port.
  static Resultado<Abertos> abrirPar(asio::io_context& io, const asio::ip::address& ip,
                                     uint16_t pedida) {
    Abertos a;
    std::error_code ec;
    a.udp = std::make_shared<SocketUDP>(SocketUDP{udp::socket(io), {}});
    udp::endpoint eu(ip, pedida);
    a.udp->sock.open(eu.protocol(), ec);
    if (!ec) a.udp->sock.bind(eu, ec);
    if (!ec) a.udp->sock.non_blocking(true, ec);
    if (ec) return Erro(textoErroRede(ec));
    // Room for a burst that arrives while the proxy's thread waits for a core: with the system's
    // default, 256 queries sent at once overflowed it now and then. Where the system grants less,
    // what it grants will do.
    std::error_code ignorado;
    a.udp->sock.set_option(asio::socket_base::receive_buffer_size(bufferRecepcaoUDP), ignorado);
    const uint16_t porta = a.udp->sock.local_endpoint(ec).port();
    if (ec) return Erro(textoErroRede(ec));

    a.tcp = std::make_shared<OuvinteTCP>(OuvinteTCP{tcp::acceptor(io)});
    tcp::endpoint et(ip, porta);
    a.tcp->ac.open(et.protocol(), ec);
    if (!ec && reusarEnderecoOuvinte()) {
      a.tcp->ac.set_option(tcp::acceptor::reuse_address(true), ec);
    }
    if (!ec) a.tcp->ac.bind(et, ec);
    if (!ec) a.tcp->ac.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
      a.udp->sock.close(ignorado);
      return Erro(textoErroRede(ec));
    }
    a.udp->endereco = juntarHostPorta(ip.to_string(), porta);
    a.ipv4 = ip.is_v4();
    return a;
  }

  static Resultado<Abertos> abrir(ProxyDNS& p, std::string_view texto) {
    auto hp = separarHostPorta(texto);
    if (!hp.ok()) return hp.erro();
    asio::io_context& io = p.execucao_->io;
    auto ip = enderecoIP(io, hp->host);
    if (!ip.ok()) return ip.erro();
    // An IPv4-mapped address is served as the IPv4 address it stands for.
    if (ip->is_v6() && ip->to_v6().is_v4_mapped()) {
      *ip = asio::ip::make_address_v4(asio::ip::v4_mapped, ip->to_v6());
    }
    // Port 0 asks for any port: TCP takes the one UDP got, so that both serve one address, and
    // another port is tried when that one is taken for TCP.
    Resultado<Abertos> a = abrirPar(io, *ip, hp->porta);
    for (int tentativa = 1; !a.ok() && hp->porta == 0 && tentativa < 8; ++tentativa) {
      a = abrirPar(io, *ip, 0);
    }
    return a;
  }
};

// ---- The proxy -----------------------------------------------------------------------------

ProxyDNS::ProxyDNS(std::function<std::string()> url, ClienteHTTP& cliente, Relogio& relogio,
                   std::chrono::milliseconds prazoTCP)
    : URL(std::move(url)),
      Cliente(cliente),
      cache(novoCache(relogio)),
      relogio_(relogio),
      prazoTCP_(prazoTCP),
      portal_(relogio, [](std::string_view linha) { logar(linha); }),
      tempos_(std::make_unique<TemposEncaminhar>()),
      execucao_(std::make_shared<Execucao>()) {
  rede_ = std::make_shared<const RedeDefinida>();
  execucao_->iniciar();
}

std::unique_ptr<ProxyDNS> NovoProxy(std::function<std::string()> url, ClienteHTTP& cliente,
                                    Relogio& relogio, std::chrono::milliseconds prazoTCP) {
  return std::unique_ptr<ProxyDNS>(new ProxyDNS(std::move(url), cliente, relogio, prazoTCP));
}

ProxyDNS::~ProxyDNS() {
  Fechar();
  execucao_->parar();
}

Erro ProxyDNS::Ouvir(const std::vector<std::string>& enderecos) {
  std::optional<Erro> primeiro;
  bool ipv4 = false;
  for (const std::string& e : enderecos) {
    Resultado<MotorProxy::Abertos> a = MotorProxy::abrir(*this, e);
    if (!a.ok()) {
      if (!primeiro) primeiro = a.erro();
      continue;
    }
    ipv4 = ipv4 || a->ipv4;
    {
      std::lock_guard trava(mu);
      conns.push_back(a->udp);
      lns.push_back(a->tcp);
    }
    {
      std::lock_guard trava(muRede_);
      proprios_.push_back(a->udp->endereco);
    }
    asio::co_spawn(execucao_->io, MotorProxy::servirUDP(*this, a->udp), asio::detached);
    asio::co_spawn(execucao_->io, MotorProxy::servirTCP(*this, a->tcp), asio::detached);
  }
  if (ipv4) return Erro();
  if (primeiro) return *primeiro;
  return Erro("nenhum endereço IPv4 aberto");
}

void ProxyDNS::Fechar() {
  std::lock_guard trava(mu);
  if (conns.empty() && lns.empty()) return;
  // Sockets belong to the proxy's thread: they are closed, and let go of, there.
  execucao_->executarEsperar([this] {
    std::error_code ec;
    for (auto& s : conns)
      s->sock.close(ec);
    for (auto& l : lns)
      l->ac.close(ec);
    conns.clear();
    lns.clear();
  });
}

bool ProxyDNS::Saudavel() {
  const int64_t ok = ultimoOK.load();
  const int64_t err = ultimoErr.load();
  if (ok == 0 && err == 0) return true;
  if (err < ok) return true;
  if (ok == 0) return false;
  return relogio_.agoraUnixNano() - ok <
         std::chrono::duration_cast<std::chrono::nanoseconds>(limiteSaudavel).count();
}

void ProxyDNS::Resolver(std::string q, std::function<void(std::optional<std::string>)> pronto) {
  asio::co_spawn(execucao_->io, MotorProxy::resolver(*this, std::move(q)),
                 [pronto = std::move(pronto)](std::exception_ptr e, std::optional<std::string> r) {
                   if (e) r.reset();
                   pronto(std::move(r));
                 });
}

std::optional<std::string> ProxyDNS::responderSonda(std::string_view q, const std::string& nome) {
  static const std::string sufixo = "." + std::string(sufixoSonda);
  if (!nome.ends_with(sufixo)) return std::nullopt;
  {
    std::lock_guard trava(muSonda_);
    if (sondas_.size() >= 8) sondas_.pop_front();
    sondas_.push_back(nome);
  }
  cvSonda_.notify_all();
  return nxdomain(q);
}

bool ProxyDNS::esperarSonda(const std::string& nome, std::chrono::milliseconds prazo) {
  std::unique_lock trava(muSonda_);
  return cvSonda_.wait_for(trava, prazo, [&] {
    return std::find(sondas_.begin(), sondas_.end(), nome) != sondas_.end();
  });
}

void ProxyDNS::definirRedeLocal(RedeLocal rede) {
  auto nova = std::make_shared<RedeDefinida>();
  nova->sufixos = std::move(rede.sufixos);
  for (const std::string& s : rede.servidores) {
    std::optional<udp::endpoint> e = MotorProxy::pontoFinal(s);
    if (e && !e->address().is_unspecified()) nova->servidores.push_back(*e);
  }
  std::lock_guard trava(muRede_);
  rede_ = std::move(nova);
}

std::optional<std::string> ProxyDNS::portalCativo() {
  return portal_.aberto();
}

void ProxyDNS::definirPortaSondaPortal(uint16_t porta) {
  portaSondaPortal_ = porta;
}

void ProxyDNS::descartarConexoes() {
  Cliente.descartarConexoes();
}

std::vector<std::string> ProxyDNS::enderecos() {
  std::lock_guard trava(mu);
  std::vector<std::string> v;
  for (const auto& s : conns)
    v.push_back(s->endereco);
  return v;
}

}  // namespace tessora

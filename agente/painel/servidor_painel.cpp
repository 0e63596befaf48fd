// The panel's HTTP server: cpp-httplib with the panel's answers (painel.cpp) behind one
// pre-routing handler, a fixed set of worker threads with a bounded wait, a watchdog that drops a
// connection whose request (headers and body) has not arrived within its time from the accept,
// and a stream that stops reading a request past its size: whatever a client sends, a connection
// holds a worker for a bounded time and a bounded amount of memory.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <thread>

#include "endereco.h"
#include "log.h"
#include "painel.h"
#include "sockets.h"

// A burst of connections waits in the kernel rather than being refused at once; the library's 5
// would drop a browser's handful plus a tray's poll arriving together.
#define CPPHTTPLIB_LISTEN_BACKLOG 64
#include <httplib.h>

namespace tessora {

namespace {

using Relogio = std::chrono::steady_clock;

// The library's own diagnostic lines go to the service's log.
void diagnostico(const std::string& texto) {
  logar("http: " + texto);
}

// Connections whose request headers are still awaited, each with its deadline. One thread drops
// (shuts down) the sockets whose deadline passes; a connection is taken off the list before its
// socket is closed, so the thread never touches a socket number that has been reused.
class Vigia {
 public:
  Vigia() : thread_([this] { rodar(); }) {}
  ~Vigia() {
    {
      std::lock_guard t(mu_);
      fim_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  Vigia(const Vigia&) = delete;
  Vigia& operator=(const Vigia&) = delete;

  uint64_t armar(socket_t sock, Relogio::time_point prazo) {
    std::lock_guard t(mu_);
    const uint64_t id = ++ultimo_;
    vigiados_.emplace(id, Vigiado{sock, prazo});
    cv_.notify_all();
    return id;
  }
  void desarmar(uint64_t id) {
    std::lock_guard t(mu_);
    vigiados_.erase(id);
  }

 private:
  struct Vigiado {
    socket_t sock;
    Relogio::time_point prazo;
  };

  void rodar() {
    try {
      std::unique_lock t(mu_);
      while (!fim_) {
        auto proximo = Relogio::time_point::max();
        const auto agora = Relogio::now();
        for (auto it = vigiados_.begin(); it != vigiados_.end();) {
          if (it->second.prazo <= agora) {
            // The blocked read returns at once; the connection then ends as a bad request.
            httplib::detail::shutdown_socket(it->second.sock);
            it = vigiados_.erase(it);
          } else {
            proximo = std::min(proximo, it->second.prazo);
            ++it;
          }
        }
        if (proximo == Relogio::time_point::max()) {
          cv_.wait(t);
        } else {
          cv_.wait_until(t, proximo);
        }
      }
    } catch (const std::exception& e) {
      diagnostico(std::string("vigia: ") + e.what());
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::map<uint64_t, Vigiado> vigiados_;
  uint64_t ultimo_ = 0;
  bool fim_ = false;
  std::thread thread_;  // last: it starts once the members above exist
};

// The moment the connection that the calling worker serves was accepted.
thread_local Relogio::time_point aceitaEm{};

// A fixed set of workers and a bounded wait: at most `trabalhadores` connections are served at
// once and as many again wait for a worker; the accept loop then stops taking connections, which
// wait in the kernel's backlog, until a worker is free. Every worker is freed within the request
// time limit, counted from the accept, whatever the client sends or does not send.
class FilaConexoes final : public httplib::TaskQueue {
 public:
  FilaConexoes(size_t trabalhadores, size_t espera) : espera_(espera) {
    for (size_t i = 0; i < trabalhadores; ++i)
      threads_.emplace_back([this] { trabalhar(); });
  }
  ~FilaConexoes() override { shutdown(); }

  // Called by the accept loop right after each accept.
  void enqueue(std::function<void()> fn) override {
    const auto momento = Relogio::now();
    std::unique_lock t(mu_);
    cvEspaco_.wait(t, [this] { return fila_.size() < espera_ || fim_; });
    fila_.push_back([momento, fn = std::move(fn)] {
      aceitaEm = momento;
      fn();
    });
    cvTrabalho_.notify_one();
  }

  void shutdown() override {
    {
      std::lock_guard t(mu_);
      if (fim_) return;
      fim_ = true;
    }
    cvTrabalho_.notify_all();
    cvEspaco_.notify_all();
    for (auto& th : threads_)
      th.join();
  }

 private:
  void trabalhar() {
    for (;;) {
      std::function<void()> fn;
      {
        std::unique_lock t(mu_);
        cvTrabalho_.wait(t, [this] { return !fila_.empty() || fim_; });
        if (fila_.empty()) return;  // ending, and nothing left to serve
        fn = std::move(fila_.front());
        fila_.pop_front();
        cvEspaco_.notify_one();
      }
      try {
        fn();
      } catch (const std::exception& e) {
        diagnostico(std::string("conexão: ") + e.what());
      }
    }
  }

  size_t espera_;
  std::mutex mu_;
  std::condition_variable cvTrabalho_;
  std::condition_variable cvEspaco_;
  std::deque<std::function<void()>> fila_;
  bool fim_ = false;
  std::vector<std::thread> threads_;
};

// What the body of an accepted action may take beyond its decoded limit: chunk sizes and their
// line ends, and the library's reads past the limit before the handler stops it.
constexpr size_t folgaCorpo = size_t{8} * 1024;

// The connection that the calling worker is serving: its watchdog entry, armed until the whole
// request is in, and how much of it has been read.
struct ConexaoAtual {
  Vigia* vigia = nullptr;
  uint64_t id = 0;
  size_t lidos = 0;
  bool cabecalhosLidos = false;
};
thread_local ConexaoAtual conexaoAtual;

// The library's socket stream, cut off past the request's size: the request line and headers
// may take `limiteCabecalhos` bytes in all, and once they are in, the body the rest. A read past
// that fails like a dropped connection, so the library never buffers more (it reads a header line
// whole before it looks at its length).
class FluxoLimitado final : public httplib::Stream {
 public:
  FluxoLimitado(httplib::Stream& fluxo, size_t limiteCabecalhos)
      : fluxo_(fluxo), limiteCabecalhos_(limiteCabecalhos) {}

  bool is_readable() const override { return fluxo_.is_readable(); }
  bool is_writable() const override { return fluxo_.is_writable(); }
  ssize_t read(char* ptr, size_t size) override {
    const size_t limite = conexaoAtual.cabecalhosLidos
                              ? limiteCabecalhos_ + limiteCorpoPainel + folgaCorpo
                              : limiteCabecalhos_;
    if (conexaoAtual.lidos >= limite) return -1;
    const ssize_t n = fluxo_.read(ptr, std::min(size, limite - conexaoAtual.lidos));
    if (n > 0) conexaoAtual.lidos += static_cast<size_t>(n);
    return n;
  }
  ssize_t write(const char* ptr, size_t size) override { return fluxo_.write(ptr, size); }
  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    fluxo_.get_remote_ip_and_port(ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    fluxo_.get_local_ip_and_port(ip, port);
  }
  socket_t socket() const override { return fluxo_.socket(); }

 private:
  httplib::Stream& fluxo_;
  size_t limiteCabecalhos_;
};

// The library's server with the request's deadline and size put around each connection.
class ServidorHTTP final : public httplib::Server {
 public:
  ServidorHTTP(Vigia& vigia, std::chrono::milliseconds limite, size_t limiteCabecalhos)
      : vigia_(vigia), limite_(limite), limiteCabecalhos_(limiteCabecalhos) {}

  // Headers are in: the body may now be read, within the same deadline.
  static void cabecalhosRecebidos() { conexaoAtual.cabecalhosLidos = true; }

  // The whole request is in: what follows (the action, the answer) is the server's own time.
  static void pedidoRecebido() {
    if (conexaoAtual.vigia && conexaoAtual.id) conexaoAtual.vigia->desarmar(conexaoAtual.id);
    conexaoAtual.id = 0;
  }

 private:
  // The library's own version of this, with the connection on the watchdog's list until its
  // request is in, and its stream cut off past the request's size.
  bool process_and_close_socket(socket_t sock) override {
    conexaoAtual = ConexaoAtual{&vigia_, vigia_.armar(sock, aceitaEm + limite_), 0, false};
    bool ret = false;
    try {
      ret = httplib::detail::process_server_socket(
          svr_sock_, sock, keep_alive_max_count_, keep_alive_timeout_sec_, read_timeout_sec_,
          read_timeout_usec_, write_timeout_sec_, write_timeout_usec_,
          [this](httplib::Stream& fluxo, bool fecharConexao, bool& conexaoFechada) {
            FluxoLimitado limitado(fluxo, limiteCabecalhos_);
            return process_request(limitado, fecharConexao, conexaoFechada, nullptr);
          });
    } catch (const std::exception& e) {
      diagnostico(std::string("conexão: ") + e.what());
    }
    pedidoRecebido();
    conexaoAtual = ConexaoAtual{};
    httplib::detail::shutdown_socket(sock);
    httplib::detail::close_socket(sock);
    return ret;
  }

  Vigia& vigia_;
  std::chrono::milliseconds limite_;
  size_t limiteCabecalhos_;
};

PedidoPainel pedidoDe(const httplib::Request& req) {
  PedidoPainel p;
  p.metodo = req.method;
  p.caminho = req.path;
  auto primeiro = [&req](const char* nome) -> std::optional<std::string> {
    if (!req.has_header(nome)) return std::nullopt;
    return req.get_header_value(nome, 0);
  };
  p.host = primeiro("Host");
  p.tipo = primeiro("Content-Type");
  p.origem = primeiro("Origin");
  p.par = juntarHostPorta(req.remote_addr, static_cast<uint16_t>(req.remote_port));
  return p;
}

// Writes an answer exactly as given: through a content provider of known length the library
// neither compresses nor re-encodes the bytes.
void escrever(httplib::Response& res, RespostaPainel resposta) {
  res.status = resposta.status;
  std::string tipo = "text/plain";
  for (auto& [nome, valor] : resposta.cabecalhos) {
    if (nome == "Content-Type") {
      tipo = valor;
    } else {
      res.set_header(nome, valor);
    }
  }
  auto dono = std::make_shared<RespostaPainel>(std::move(resposta));
  const std::string_view bytes = dono->bytes();
  res.set_content_provider(
      bytes.size(), tipo,
      [dono, bytes](size_t deslocamento, size_t tamanho, httplib::DataSink& sink) {
        return sink.write(bytes.data() + deslocamento, tamanho);
      });
}

}  // namespace

struct Painel::Impl {
  Impl(AcoesPainel a, ConfigPainel c)
      : acoes(std::move(a)),
        config(std::move(c)),
        servidor(vigia, config.limitePedido, config.limiteBytesCabecalhos) {}

  AcoesPainel acoes;
  ConfigPainel config;
  Vigia vigia;
  ServidorHTTP servidor;
  int porta = 0;
  std::atomic<bool> parado{false};
  std::atomic<bool> servindo{false};
};

Painel::Painel(AcoesPainel acoes, ConfigPainel config)
    : impl_(std::make_unique<Impl>(std::move(acoes), std::move(config))) {
  Impl& i = *impl_;
  ServidorHTTP& s = i.servidor;
  const auto limite = i.config.limitePedido;
  const auto seg = std::chrono::duration_cast<std::chrono::seconds>(limite);
  const auto useg = std::chrono::duration_cast<std::chrono::microseconds>(limite - seg);
  s.set_read_timeout(seg.count(), useg.count());
  // One request per connection: a connection's whole life is then bounded by the header limit
  // plus the request's own work, and no idle connection holds a worker.
  s.set_keep_alive_max_count(1);
  // On Windows the library's accept loop wakes every 10 ms by default to see whether it was
  // stopped; the service never stops its panel, and a stop in tests may take a second.
  s.set_idle_interval(1, 0);
  // Nobody else may bind the panel's port while it listens, nor take over its connections.
  s.set_socket_options(
      [](socket_t sock) { opcoesSocketExclusivo(static_cast<std::uintptr_t>(sock)); });
  const size_t n = std::max<size_t>(1, i.config.conexoesSimultaneas);
  s.new_task_queue = [n] { return new FilaConexoes(n, n); };

  s.set_pre_routing_handler([&i](const httplib::Request& req, httplib::Response& res) {
    ServidorHTTP::cabecalhosRecebidos();
    try {
      auto r = responderSemCorpo(pedidoDe(req), i.porta, i.acoes, i.config.nomeComputador);
      if (!r) return httplib::Server::HandlerResponse::Unhandled;
      ServidorHTTP::pedidoRecebido();  // a body, if any, is not read
      escrever(res, std::move(*r));
    } catch (const std::exception& e) {
      diagnostico("falha ao atender " + req.method + " " + req.path + ": " + e.what());
      escrever(res,
               {500, {{"Content-Type", "text/plain; charset=utf-8"}}, "500 erro interno\n", {}});
    }
    return httplib::Server::HandlerResponse::Handled;
  });

  auto acao = [&i](const httplib::Request& req, httplib::Response& res,
                   const httplib::ContentReader& ler) {
    try {
      std::string corpo;
      bool excedeu = false;
      // A request without a length and not chunked has no body; the library would otherwise
      // wait for the client to close.
      if (req.has_header("Content-Length") || req.has_header("Transfer-Encoding")) {
        const bool lido = ler([&](const char* dados, size_t tamanho) {
          if (corpo.size() + tamanho > limiteCorpoPainel) {
            excedeu = true;
            return false;  // the rest is not read; the connection closes after the answer
          }
          corpo.append(dados, tamanho);
          return true;
        });
        // A body cut short (the deadline, the client gone) never reaches the action.
        if (!lido && !excedeu) return;
      }
      ServidorHTTP::pedidoRecebido();
      escrever(res, responderAcao(pedidoDe(req), corpo, excedeu, i.acoes));
    } catch (const std::exception& e) {
      diagnostico("falha ao atender " + req.method + " " + req.path + ": " + e.what());
      escrever(res,
               {500, {{"Content-Type", "text/plain; charset=utf-8"}}, "500 erro interno\n", {}});
    }
  };
  s.Post("/api/vincular", acao);
  s.Post("/api/desinstalar", acao);

  s.set_exception_handler(
      [](const httplib::Request& req, httplib::Response& res, const std::exception_ptr& ep) {
        std::string texto = "desconhecida";
        try {
          if (ep) std::rethrow_exception(ep);
        } catch (const std::exception& e) {
          texto = e.what();
        } catch (...) {
        }
        diagnostico("falha ao atender " + req.method + " " + req.path + ": " + texto);
        res.status = 500;
      });
}

Painel::~Painel() {
  parar();
}

Erro Painel::ouvir() {
  const std::string& e = impl_->config.endereco;
  Resultado<HostPorta> partes = separarHostPorta(e);
  if (!partes.ok()) return partes.erro();
  const std::string& host = partes->host;
  int porta = partes->porta;
  if (porta == 0) {
    porta = impl_->servidor.bind_to_any_port(host);
    if (porta <= 0) return Erro("listen tcp " + e + ": " + textoErroSocket());
  } else if (!impl_->servidor.bind_to_port(host, porta)) {
    return Erro("listen tcp " + e + ": " + textoErroSocket());
  }
  impl_->porta = porta;
  return Erro();
}

int Painel::porta() const {
  return impl_->porta;
}

Erro Painel::servir() {
  impl_->servindo = true;
  const bool ok = impl_->parado || impl_->servidor.listen_after_bind();
  impl_->servindo = false;
  // The library ends with false only when an accept failed; it has then closed its socket.
  if (!ok) return Erro("accept: " + textoErroSocket());
  return Erro();
}

Erro Painel::ouvirEServir() {
  if (Erro e = ouvir(); !e.ok()) return e;
  return servir();
}

void Painel::parar() {
  impl_->parado = true;
  // stop() acts only once the accept loop runs, and only once; servir may be just about to start
  // the loop.
  bool pedido = false;
  while (impl_->servindo) {
    if (!pedido && impl_->servidor.is_running()) {
      impl_->servidor.stop();
      pedido = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace tessora

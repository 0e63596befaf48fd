// A scripted HTTPS client: it records every request and answers each with the next queued answer
// or error, or else with what the test's answering function gives. Answers are delivered on the
// fake's own thread, as the real client does; a held client keeps requests until liberar().
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cliente_https.h"

namespace tessora::teste {

class ClienteHTTPFalso final : public ClienteHTTP {
 public:
  using Resposta = Resultado<RespostaHTTP>;
  using Responder = std::function<Resposta(const PedidoHTTP&)>;

  ClienteHTTPFalso() : linha_([this] { entregar(); }) {}
  ~ClienteHTTPFalso() override {
    {
      std::lock_guard t(mu_);
      segurar_ = false;
      fim_ = true;
      prontos_.insert(prontos_.end(), std::make_move_iterator(segurados_.begin()),
                      std::make_move_iterator(segurados_.end()));
      segurados_.clear();
    }
    cv_.notify_all();
    linha_.join();
  }

  /// A 200 answer with this body.
  static Resposta ok(std::string corpo) {
    RespostaHTTP r;
    r.status = 200;
    r.textoStatus = "200 OK";
    r.corpo = std::move(corpo);
    return r;
  }
  /// An answer with another status and no body read.
  static Resposta status(int codigo, std::string texto) {
    RespostaHTTP r;
    r.status = codigo;
    r.textoStatus = std::move(texto);
    return r;
  }
  /// A transport error.
  static Resposta falha(std::string msg) { return Erro(std::move(msg)); }

  /// Queues the answer for the next request that finds the queue non-empty.
  void enfileirar(Resposta r) {
    std::lock_guard t(mu_);
    fila_.push_back(std::move(r));
  }
  /// Answers requests with `f` while the queue is empty (default: a transport error).
  void responderCom(Responder f) {
    std::lock_guard t(mu_);
    responder_ = std::move(f);
  }
  /// While held, requests wait, unanswered, until liberar().
  void segurar() {
    std::lock_guard t(mu_);
    segurar_ = true;
  }
  /// Answers every request held so far and stops holding; returns how many there were.
  size_t liberar() {
    size_t n;
    {
      std::lock_guard t(mu_);
      segurar_ = false;
      n = segurados_.size();
      prontos_.insert(prontos_.end(), std::make_move_iterator(segurados_.begin()),
                      std::make_move_iterator(segurados_.end()));
      segurados_.clear();
    }
    cv_.notify_all();
    return n;
  }
  /// Waits until `n` requests are held.
  void esperarSegurados(size_t n) {
    std::unique_lock t(mu_);
    cv_.wait(t, [&] { return segurados_.size() >= n; });
  }
  /// Every request so far, in the order sent.
  std::vector<PedidoHTTP> pedidos() const {
    std::lock_guard t(mu_);
    return pedidos_;
  }
  size_t quantos() const {
    std::lock_guard t(mu_);
    return pedidos_.size();
  }
  /// How many times descartarConexoes was called, and how many requests had been sent by then.
  std::vector<size_t> descartes() const {
    std::lock_guard t(mu_);
    return descartes_;
  }

  void descartarConexoes() override {
    std::lock_guard t(mu_);
    descartes_.push_back(pedidos_.size());
  }

  void enviar(PedidoHTTP pedido, Concluir concluir) override {
    std::lock_guard t(mu_);
    Resposta r = !fila_.empty() ? std::move(fila_.front())
                 : responder_   ? responder_(pedido)
                                : falha("sem resposta roteirizada");
    if (!fila_.empty()) fila_.pop_front();
    pedidos_.push_back(std::move(pedido));
    (segurar_ ? segurados_ : prontos_).push_back({std::move(concluir), std::move(r)});
    cv_.notify_all();
  }

 private:
  struct Entrega {
    Concluir concluir;
    Resposta resposta;
  };

  void entregar() {
    std::unique_lock t(mu_);
    for (;;) {
      cv_.wait(t, [&] { return fim_ || !prontos_.empty(); });
      if (prontos_.empty()) return;
      Entrega e = std::move(prontos_.front());
      prontos_.pop_front();
      t.unlock();
      e.concluir(std::move(e.resposta));
      t.lock();
    }
  }

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Resposta> fila_;
  Responder responder_;
  std::vector<PedidoHTTP> pedidos_;
  std::vector<size_t> descartes_;
  std::deque<Entrega> prontos_;
  std::deque<Entrega> segurados_;
  bool segurar_ = false;
  bool fim_ = false;
  std::thread linha_;
};

}  // namespace tessora::teste

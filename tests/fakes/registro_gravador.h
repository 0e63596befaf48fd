// A registry that hands every operation to another one (a RegistroFalso, or the system's) and
// records it, in order, as "operation key [value] [access]". It counts key openings and value
// writes, and can hold the next key creation or opening until the test lets it go.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "plataforma.h"
#include "retencao.h"

namespace tessora::teste {

class RegistroGravador final : public Registro {
 public:
  explicit RegistroGravador(Registro& real) : real_(real) {}

  Resultado<std::unique_ptr<ChaveRegistro>> criarChave(const std::string& c, uint32_t a) override {
    anotar("criar " + c + " " + std::to_string(a));
    retencaoCriar.passar();
    return envolver(real_.criarChave(c, a), c);
  }
  Resultado<std::unique_ptr<ChaveRegistro>> abrirChave(const std::string& c, uint32_t a) override {
    anotar("abrir " + c + " " + std::to_string(a));
    {
      std::lock_guard t(mu_);
      ++aberturas_;
    }
    retencaoAbrir.passar();
    return envolver(real_.abrirChave(c, a), c);
  }
  Erro apagarChave(const std::string& c) override {
    anotar("apagarChave " + c);
    return real_.apagarChave(c);
  }

  std::vector<std::string> operacoes() {
    std::lock_guard t(mu_);
    return ops_;
  }
  int aberturas() {
    std::lock_guard t(mu_);
    return aberturas_;
  }
  /// Value writes that the other registry accepted.
  int escritas() {
    std::lock_guard t(mu_);
    return escritas_;
  }

  Retencao retencaoCriar;  ///< holds a criarChave before it reaches the other registry
  Retencao retencaoAbrir;  ///< holds an abrirChave likewise

 private:
  class Chave final : public ChaveRegistro {
   public:
    Chave(RegistroGravador& g, std::unique_ptr<ChaveRegistro> real, std::string caminho)
        : g_(g), real_(std::move(real)), caminho_(std::move(caminho)) {}
    std::optional<ValorRegistro> ler(const std::string& n) override { return real_->ler(n); }
    Erro escrever(const std::string& n, const ValorRegistro& v) override {
      g_.anotar("escrever " + caminho_ + " " + n);
      Erro e = real_->escrever(n, v);
      if (e.ok()) {
        std::lock_guard t(g_.mu_);
        ++g_.escritas_;
      }
      return e;
    }
    Erro apagarValor(const std::string& n) override {
      g_.anotar("apagarValor " + caminho_ + " " + n);
      return real_->apagarValor(n);
    }

   private:
    RegistroGravador& g_;
    std::unique_ptr<ChaveRegistro> real_;
    std::string caminho_;
  };

  Resultado<std::unique_ptr<ChaveRegistro>> envolver(Resultado<std::unique_ptr<ChaveRegistro>> r,
                                                     const std::string& caminho) {
    if (!r.ok()) return r.erro();
    return std::unique_ptr<ChaveRegistro>(new Chave(*this, std::move(*r), caminho));
  }
  void anotar(std::string op) {
    std::lock_guard t(mu_);
    ops_.push_back(std::move(op));
  }

  Registro& real_;
  std::mutex mu_;
  std::vector<std::string> ops_;
  int aberturas_ = 0;
  int escritas_ = 0;
};

}  // namespace tessora::teste

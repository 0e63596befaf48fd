// An HKEY_LOCAL_MACHINE in memory, or a recorder in front of another registry (the system's, in
// the Windows tests). Either way it records every operation, in order, as "operation key [value]
// [access]", counts key openings and accepted value writes, and can hold the next key creation or
// opening until the test lets it go. In memory, key paths compare without letter case, as in
// Windows.
#pragma once

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "plataforma.h"
#include "retencao.h"

namespace tessora::teste {

class RegistroFalso final : public Registro {
 public:
  using Valores = std::map<std::string, ValorRegistro>;

  /// A registry in memory, empty.
  RegistroFalso() = default;
  /// A recorder in front of `real`: every operation goes on to it.
  explicit RegistroFalso(Registro& real) : real_(&real) {}

  Resultado<std::unique_ptr<ChaveRegistro>> criarChave(const std::string& caminho,
                                                       uint32_t acesso) override {
    anotar("criar " + caminho + " " + std::to_string(acesso));
    retencaoCriar.passar();
    if (real_ != nullptr) return envolver(real_->criarChave(caminho, acesso), caminho);
    std::lock_guard t(mu_);
    if (recusadas_.count(normal(caminho))) return Erro("Access is denied.");
    // Every key along the path exists afterwards.
    for (size_t i = 0; i <= caminho.size(); ++i) {
      if (i == caminho.size() || caminho[i] == '\\') chaves_[normal(caminho.substr(0, i))];
    }
    return std::unique_ptr<ChaveRegistro>(new Chave(*this, caminho, acesso, nullptr));
  }

  Resultado<std::unique_ptr<ChaveRegistro>> abrirChave(const std::string& caminho,
                                                       uint32_t acesso) override {
    anotar("abrir " + caminho + " " + std::to_string(acesso));
    {
      std::lock_guard t(mu_);
      ++aberturas_;
    }
    retencaoAbrir.passar();
    if (real_ != nullptr) return envolver(real_->abrirChave(caminho, acesso), caminho);
    std::lock_guard t(mu_);
    if (recusadas_.count(normal(caminho))) return Erro("Access is denied.");
    if (!chaves_.count(normal(caminho))) return Erro("The system cannot find the file specified.");
    return std::unique_ptr<ChaveRegistro>(new Chave(*this, caminho, acesso, nullptr));
  }

  Erro apagarChave(const std::string& caminho) override {
    anotar("apagarChave " + caminho);
    if (real_ != nullptr) return real_->apagarChave(caminho);
    std::lock_guard t(mu_);
    const std::string n = normal(caminho);
    if (!chaves_.count(n)) return Erro("The system cannot find the file specified.");
    for (const auto& [outra, valores] : chaves_) {
      if (outra.size() > n.size() && outra.compare(0, n.size(), n) == 0 && outra[n.size()] == '\\')
        return Erro("Access is denied.");
    }
    chaves_.erase(n);
    return Erro();
  }

  // ---- for the test (in memory) ----

  /// Sets a value, creating the key and its path, without recording or counting anything.
  void definir(const std::string& caminho, const std::string& nome, ValorRegistro v) {
    std::lock_guard t(mu_);
    for (size_t i = 0; i <= caminho.size(); ++i) {
      if (i == caminho.size() || caminho[i] == '\\') chaves_[normal(caminho.substr(0, i))];
    }
    chaves_[normal(caminho)][normal(nome)] = std::move(v);
  }
  std::optional<ValorRegistro> valor(const std::string& caminho, const std::string& nome) const {
    std::lock_guard t(mu_);
    auto k = chaves_.find(normal(caminho));
    if (k == chaves_.end()) return std::nullopt;
    auto v = k->second.find(normal(nome));
    if (v == k->second.end()) return std::nullopt;
    return v->second;
  }
  bool existe(const std::string& caminho) const {
    std::lock_guard t(mu_);
    return chaves_.count(normal(caminho)) > 0;
  }
  /// Makes every open or create of the key fail.
  void recusar(const std::string& caminho) {
    std::lock_guard t(mu_);
    recusadas_.insert(normal(caminho));
  }

  // ---- for the test (both) ----

  /// Every operation so far, in order.
  std::vector<std::string> operacoes() const {
    std::lock_guard t(mu_);
    return operacoes_;
  }
  /// Key openings (abrirChave) so far.
  int aberturas() const {
    std::lock_guard t(mu_);
    return aberturas_;
  }
  /// Value writes that were accepted.
  int escritas() const {
    std::lock_guard t(mu_);
    return escritas_;
  }

  Retencao retencaoCriar;  ///< holds a criarChave before it does anything
  Retencao retencaoAbrir;  ///< holds an abrirChave likewise

 private:
  // A key of the memory (no `real`) or of the other registry.
  class Chave final : public ChaveRegistro {
   public:
    Chave(RegistroFalso& r, std::string caminho, uint32_t acesso,
          std::unique_ptr<ChaveRegistro> real)
        : r_(r), caminho_(std::move(caminho)), acesso_(acesso), real_(std::move(real)) {}

    std::optional<ValorRegistro> ler(const std::string& nome) override {
      if (real_) return real_->ler(nome);
      if (!(acesso_ & acessoConsultarValor)) return std::nullopt;
      std::lock_guard t(r_.mu_);
      auto k = r_.chaves_.find(normal(caminho_));
      if (k == r_.chaves_.end()) return std::nullopt;
      auto v = k->second.find(normal(nome));
      if (v == k->second.end()) return std::nullopt;
      return v->second;
    }
    Erro escrever(const std::string& nome, const ValorRegistro& valor) override {
      r_.anotar("escrever " + caminho_ + " " + nome);
      Erro e = real_ ? real_->escrever(nome, valor) : escreverNaMemoria(nome, valor);
      if (e.ok()) {
        std::lock_guard t(r_.mu_);
        ++r_.escritas_;
      }
      return e;
    }
    Erro apagarValor(const std::string& nome) override {
      r_.anotar("apagarValor " + caminho_ + " " + nome);
      if (real_) return real_->apagarValor(nome);
      if (!(acesso_ & acessoDefinirValor)) return Erro("Access is denied.");
      std::lock_guard t(r_.mu_);
      auto k = r_.chaves_.find(normal(caminho_));
      if (k == r_.chaves_.end() || !k->second.erase(normal(nome)))
        return Erro("The system cannot find the file specified.");
      return Erro();
    }

   private:
    Erro escreverNaMemoria(const std::string& nome, const ValorRegistro& valor) {
      if (!(acesso_ & acessoDefinirValor)) return Erro("Access is denied.");
      std::lock_guard t(r_.mu_);
      auto k = r_.chaves_.find(normal(caminho_));
      if (k == r_.chaves_.end()) return Erro("Illegal operation attempted on a registry key");
      k->second[normal(nome)] = valor;
      return Erro();
    }

    RegistroFalso& r_;
    std::string caminho_;  // as the caller wrote it
    uint32_t acesso_;
    std::unique_ptr<ChaveRegistro> real_;
  };

  Resultado<std::unique_ptr<ChaveRegistro>> envolver(Resultado<std::unique_ptr<ChaveRegistro>> r,
                                                     const std::string& caminho) {
    if (!r.ok()) return r.erro();
    return std::unique_ptr<ChaveRegistro>(new Chave(*this, caminho, 0, std::move(*r)));
  }
  void anotar(std::string op) {
    std::lock_guard t(mu_);
    operacoes_.push_back(std::move(op));
  }
  static std::string normal(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; });
    return s;
  }

  Registro* real_ = nullptr;
  mutable std::mutex mu_;
  std::map<std::string, Valores> chaves_;
  std::set<std::string> recusadas_;
  std::vector<std::string> operacoes_;
  int aberturas_ = 0;
  int escritas_ = 0;
};

}  // namespace tessora::teste

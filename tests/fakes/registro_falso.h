// An in-memory HKEY_LOCAL_MACHINE. Key paths compare without letter case, as in Windows; it counts
// the writes so tests can see that a pass changed nothing.
#pragma once

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "plataforma.h"

namespace tessora::teste {

class RegistroFalso final : public Registro {
 public:
  using Valores = std::map<std::string, ValorRegistro>;

  Resultado<std::unique_ptr<ChaveRegistro>> criarChave(const std::string& caminho,
                                                       uint32_t acesso) override {
    std::lock_guard t(mu_);
    if (recusadas_.count(normal(caminho))) return Erro("Access is denied.");
    // Every key along the path exists afterwards.
    std::string parcial;
    for (size_t i = 0; i <= caminho.size(); ++i) {
      if (i == caminho.size() || caminho[i] == '\\') chaves_[normal(caminho.substr(0, i))];
    }
    return std::unique_ptr<ChaveRegistro>(new Chave(*this, normal(caminho), acesso));
  }

  Resultado<std::unique_ptr<ChaveRegistro>> abrirChave(const std::string& caminho,
                                                       uint32_t acesso) override {
    std::lock_guard t(mu_);
    if (recusadas_.count(normal(caminho))) return Erro("Access is denied.");
    if (!chaves_.count(normal(caminho))) return Erro("The system cannot find the file specified.");
    return std::unique_ptr<ChaveRegistro>(new Chave(*this, normal(caminho), acesso));
  }

  Erro apagarChave(const std::string& caminho) override {
    std::lock_guard t(mu_);
    std::string n = normal(caminho);
    if (!chaves_.count(n)) return Erro("The system cannot find the file specified.");
    for (const auto& [outra, _] : chaves_) {
      if (outra.size() > n.size() && outra.compare(0, n.size(), n) == 0 && outra[n.size()] == '\\')
        return Erro("Access is denied.");
    }
    chaves_.erase(n);
    return Erro();
  }

  // ---- for the test ----
  void definir(const std::string& caminho, const std::string& nome, ValorRegistro v) {
    auto r = criarChave(caminho, acessoDefinirValor);
    std::ignore = (*r)->escrever(nome, v);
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
  int escritas() const {
    std::lock_guard t(mu_);
    return escritas_;
  }

 private:
  class Chave final : public ChaveRegistro {
   public:
    Chave(RegistroFalso& r, std::string caminho, uint32_t acesso)
        : r_(r), caminho_(std::move(caminho)), acesso_(acesso) {}
    std::optional<ValorRegistro> ler(const std::string& nome) override {
      if (!(acesso_ & acessoConsultarValor)) return std::nullopt;
      std::lock_guard t(r_.mu_);
      auto k = r_.chaves_.find(caminho_);
      if (k == r_.chaves_.end()) return std::nullopt;
      auto v = k->second.find(normal(nome));
      if (v == k->second.end()) return std::nullopt;
      return v->second;
    }
    Erro escrever(const std::string& nome, const ValorRegistro& valor) override {
      if (!(acesso_ & acessoDefinirValor)) return Erro("Access is denied.");
      std::lock_guard t(r_.mu_);
      auto k = r_.chaves_.find(caminho_);
      if (k == r_.chaves_.end()) return Erro("Illegal operation attempted on a registry key");
      k->second[normal(nome)] = valor;
      ++r_.escritas_;
      return Erro();
    }
    Erro apagarValor(const std::string& nome) override {
      if (!(acesso_ & acessoDefinirValor)) return Erro("Access is denied.");
      std::lock_guard t(r_.mu_);
      auto k = r_.chaves_.find(caminho_);
      if (k == r_.chaves_.end() || !k->second.erase(normal(nome)))
        return Erro("The system cannot find the file specified.");
      return Erro();
    }

   private:
    RegistroFalso& r_;
    std::string caminho_;
    uint32_t acesso_;
  };

  static std::string normal(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; });
    return s;
  }

  mutable std::mutex mu_;
  std::map<std::string, Valores> chaves_;
  std::set<std::string> recusadas_;
  int escritas_ = 0;
};

}  // namespace tessora::teste

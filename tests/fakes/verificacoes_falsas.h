// The checks' reads as a test sets them: NRPT rules, the hosts file's text, the panel port's
// owner and the process's own id, each changeable while the service runs.
#pragma once

#include <mutex>

#include "verificacoes.h"

namespace tessora::teste {

class VerificacoesFalsas final : public FonteVerificacoes {
 public:
  std::vector<RegraNRPT> regrasNRPT() override {
    std::lock_guard t(mu_);
    return regras_;
  }
  std::optional<std::string> arquivoHosts() override {
    std::lock_guard t(mu_);
    return hosts_;
  }
  std::optional<DonoPorta> donoPorta(uint16_t porta) override {
    std::lock_guard t(mu_);
    portasPedidas_.push_back(porta);
    return dono_;
  }
  uint32_t pidProprio() override { return pid_; }

  void definirRegras(std::vector<RegraNRPT> regras) {
    std::lock_guard t(mu_);
    regras_ = std::move(regras);
  }
  void definirHosts(std::optional<std::string> texto) {
    std::lock_guard t(mu_);
    hosts_ = std::move(texto);
  }
  void definirDono(std::optional<DonoPorta> dono) {
    std::lock_guard t(mu_);
    dono_ = std::move(dono);
  }
  std::vector<uint16_t> portasPedidas() {
    std::lock_guard t(mu_);
    return portasPedidas_;
  }

 private:
  static constexpr uint32_t pid_ = 4242;
  std::mutex mu_;
  std::vector<RegraNRPT> regras_;
  std::optional<std::string> hosts_ = "127.0.0.1 localhost\n::1 localhost\n";
  std::optional<DonoPorta> dono_ = DonoPorta{pid_, "tessora.exe"};
  std::vector<uint16_t> portasPedidas_;
};

}  // namespace tessora::teste

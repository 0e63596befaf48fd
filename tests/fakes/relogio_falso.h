// A clock that moves only when the test moves it; dormir advances it at once and tells the test's
// observer, when there is one (the service's bench writes each sleep into its script).
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>

#include "plataforma.h"

namespace tessora::teste {

class RelogioFalso final : public Relogio {
 public:
  int64_t agoraUnixNano() override { return parede_.load(); }
  std::chrono::steady_clock::time_point agoraMonotonico() override {
    std::lock_guard t(mu_);
    return monotonico_;
  }
  void dormir(std::chrono::milliseconds duracao) override {
    std::function<void(std::chrono::milliseconds)> observador;
    {
      std::lock_guard t(mu_);
      observador = aoDormir_;
    }
    if (observador) observador(duracao);
    avancar(duracao);
  }

  /// Moves both clocks forward.
  void avancar(std::chrono::nanoseconds d) {
    std::lock_guard t(mu_);
    monotonico_ += std::chrono::duration_cast<std::chrono::steady_clock::duration>(d);
    parede_ += d.count();
  }
  void definirParede(int64_t unixNano) { parede_ = unixNano; }
  /// Called with every sleep, before the clocks move.
  void aoDormir(std::function<void(std::chrono::milliseconds)> observador) {
    std::lock_guard t(mu_);
    aoDormir_ = std::move(observador);
  }

 private:
  std::mutex mu_;
  std::chrono::steady_clock::time_point monotonico_{std::chrono::hours(1000)};
  std::atomic<int64_t> parede_{1'700'000'000'000'000'000};
  std::function<void(std::chrono::milliseconds)> aoDormir_;
};

}  // namespace tessora::teste

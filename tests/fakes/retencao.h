// Holds the next call that passes through it until the test lets it go: how tests stop one
// operation half-way and run another meanwhile.
#pragma once

#include <condition_variable>
#include <mutex>

namespace tessora::teste {

class Retencao {
 public:
  /// The next call of passar() will wait until soltar().
  void reterProxima() {
    std::lock_guard t(mu_);
    reter_ = true;
  }
  /// Waits until a call is being held.
  void esperarRetida() {
    std::unique_lock t(mu_);
    cv_.wait(t, [&] { return retida_; });
  }
  /// Lets the held call go on.
  void soltar() {
    std::lock_guard t(mu_);
    retida_ = false;
    cv_.notify_all();
  }
  /// Called by the operation under test: waits here when the test asked for it.
  void passar() {
    std::unique_lock t(mu_);
    if (!reter_) return;
    reter_ = false;
    retida_ = true;
    cv_.notify_all();
    cv_.wait(t, [&] { return !retida_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool reter_ = false;
  bool retida_ = false;
};

}  // namespace tessora::teste

// The uninstall's PIN attempts: one at a time, and after every refused PIN a wait that doubles,
// so that no local program or page can try the spouse's PIN faster than a person would.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "erro.h"
#include "plataforma.h"

namespace tessora {

/// The wait after the first refused PIN; each further refusal doubles it, up to the longest.
inline constexpr std::chrono::seconds esperaPINInicial{1};
inline constexpr std::chrono::seconds esperaPINMaxima{300};

/// The wait after `recusas` refused PINs in a row (none after none).
std::chrono::seconds esperaAposRecusas(unsigned recusas);

/// The answer to an attempt made while the wait lasts: says when to try again.
std::string msgEsperePIN(std::chrono::seconds falta);

/// Runs uninstall attempts one at a time, with the wait between refused PINs.
class TentativasPIN {
 public:
  explicit TentativasPIN(Relogio& relogio) : relogio_(relogio) {}

  /// Runs `tentativa` unless a wait is running, in which case it answers at once with
  /// msgEsperePIN and `tentativa` is not called. An API refusal (a 4xx status) starts or doubles
  /// the wait; success clears it; any other error (no connection, a server fault) changes
  /// nothing. Attempts arriving together wait for each other.
  Erro tentar(const std::function<Erro()>& tentativa);

 private:
  Relogio& relogio_;
  std::mutex mu_;  // held across an attempt: one at a time
  unsigned recusas_ = 0;
  std::optional<std::chrono::steady_clock::time_point> liberaEm_;
};

}  // namespace tessora

#include "tentativas_pin.h"

#include <algorithm>

namespace tessora {

std::chrono::seconds esperaAposRecusas(unsigned recusas) {
  if (recusas == 0) return std::chrono::seconds(0);
  std::chrono::seconds espera = esperaPINInicial;
  for (unsigned i = 1; i < recusas && espera < esperaPINMaxima; ++i)
    espera *= 2;
  return std::min(espera, esperaPINMaxima);
}

std::string msgEsperePIN(std::chrono::seconds falta) {
  const auto s = falta.count() < 1 ? 1 : falta.count();
  std::string quando;
  if (s < 60) {
    quando = std::to_string(s) + (s == 1 ? " segundo" : " segundos");
  } else {
    const auto m = (s + 59) / 60;
    quando = std::to_string(m) + (m == 1 ? " minuto" : " minutos");
  }
  return "PIN errado várias vezes. Tente de novo daqui a " + quando + ".";
}

Erro TentativasPIN::tentar(const std::function<Erro()>& tentativa) {
  std::lock_guard trava(mu_);
  if (liberaEm_) {
    const auto agora = relogio_.agoraMonotonico();
    if (agora < *liberaEm_) {
      // Whole seconds, rounded up: "1 segundo" until the very end of the wait.
      const auto falta = std::chrono::ceil<std::chrono::seconds>(*liberaEm_ - agora);
      return Erro(msgEsperePIN(falta));
    }
  }
  Erro erro = tentativa();
  if (erro.ok()) {
    recusas_ = 0;
    liberaEm_.reset();
    return erro;
  }
  const erroAPI* api = erro.comoErroAPI();
  if (api != nullptr && api->Status >= 400 && api->Status < 500) {
    if (recusas_ < 64) ++recusas_;
    liberaEm_ = relogio_.agoraMonotonico() + esperaAposRecusas(recusas_);
  }
  return erro;
}

}  // namespace tessora

#include "plataforma.h"

#include <thread>

#include "texto.h"

namespace tessora {

namespace {

class RelogioSistema final : public Relogio {
 public:
  int64_t agoraUnixNano() override {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  }
  std::chrono::steady_clock::time_point agoraMonotonico() override {
    return std::chrono::steady_clock::now();
  }
  void dormir(std::chrono::milliseconds duracao) override { std::this_thread::sleep_for(duracao); }
};

}  // namespace

Relogio& relogioSistema() {
  static RelogioSistema r;
  return r;
}

ValorRegistro valorTexto(std::string_view utf8) {
  ValorRegistro v{tipoRegSZ, {}};
  for (char16_t u : utf16DeUtf8(utf8)) {
    v.dados.push_back(static_cast<uint8_t>(u & 0xFF));
    v.dados.push_back(static_cast<uint8_t>(u >> 8));
  }
  v.dados.push_back(0);
  v.dados.push_back(0);
  return v;
}

ValorRegistro valorNumero(uint32_t numero) {
  return {tipoRegDWORD,
          {static_cast<uint8_t>(numero), static_cast<uint8_t>(numero >> 8),
           static_cast<uint8_t>(numero >> 16), static_cast<uint8_t>(numero >> 24)}};
}

std::optional<std::string> lerTextoRegistro(const ValorRegistro& valor) {
  if (valor.tipo != tipoRegSZ && valor.tipo != tipoRegExpandSZ) return std::nullopt;
  std::u16string s;
  for (size_t i = 0; i + 1 < valor.dados.size(); i += 2) {
    auto u = static_cast<char16_t>(valor.dados[i] | (valor.dados[i + 1] << 8));
    if (u == 0) break;
    s += u;
  }
  return utf8DeUtf16(s);
}

std::optional<uint64_t> lerNumeroRegistro(const ValorRegistro& valor) {
  size_t n;
  if (valor.tipo == tipoRegDWORD && valor.dados.size() == 4) {
    n = 4;
  } else if (valor.tipo == tipoRegQWORD && valor.dados.size() == 8) {
    n = 8;
  } else {
    return std::nullopt;
  }
  uint64_t numero = 0;
  for (size_t i = n; i-- > 0;)
    numero = (numero << 8) | valor.dados[i];
  return numero;
}

}  // namespace tessora

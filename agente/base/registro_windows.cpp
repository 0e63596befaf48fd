// The Win32 registry behind the Registro interface: HKEY_LOCAL_MACHINE, in the view that matches
// the 64-bit executable (no WOW64 flag is ever passed).
#include <memory>
#include <vector>

#include "plataforma.h"
#include "win32.h"

namespace tessora {

namespace {

using win32::erroWin32;
using win32::HandleChave;
using win32::largo;

class ChaveWindows final : public ChaveRegistro {
 public:
  explicit ChaveWindows(HandleChave chave) : chave_(std::move(chave)) {}

  std::optional<ValorRegistro> ler(const std::string& nome) override {
    const std::wstring n = largo(nome);
    // The value may grow between the two calls; ask again with the new size.
    for (int tentativa = 0; tentativa < 4; ++tentativa) {
      DWORD tipo = 0;
      DWORD tamanho = 0;
      LSTATUS r = RegQueryValueExW(chave_.get(), n.c_str(), nullptr, &tipo, nullptr, &tamanho);
      if (r != ERROR_SUCCESS) return std::nullopt;
      ValorRegistro v{tipo, std::vector<uint8_t>(tamanho)};
      r = RegQueryValueExW(chave_.get(), n.c_str(), nullptr, &tipo, v.dados.data(), &tamanho);
      if (r == ERROR_MORE_DATA) continue;
      if (r != ERROR_SUCCESS) return std::nullopt;
      v.tipo = tipo;
      v.dados.resize(tamanho);
      return v;
    }
    return std::nullopt;
  }

  Erro escrever(const std::string& nome, const ValorRegistro& valor) override {
    const LSTATUS r = RegSetValueExW(chave_.get(), largo(nome).c_str(), 0, valor.tipo,
                                     valor.dados.data(), static_cast<DWORD>(valor.dados.size()));
    if (r != ERROR_SUCCESS) return erroWin32("RegSetValueEx " + nome, static_cast<DWORD>(r));
    return Erro();
  }

  Erro apagarValor(const std::string& nome) override {
    const LSTATUS r = RegDeleteValueW(chave_.get(), largo(nome).c_str());
    if (r != ERROR_SUCCESS) return erroWin32("RegDeleteValue " + nome, static_cast<DWORD>(r));
    return Erro();
  }

 private:
  HandleChave chave_;
};

class RegistroWindows final : public Registro {
 public:
  Resultado<std::unique_ptr<ChaveRegistro>> criarChave(const std::string& caminho,
                                                       uint32_t acesso) override {
    HKEY h = nullptr;
    const LSTATUS r = RegCreateKeyExW(HKEY_LOCAL_MACHINE, largo(caminho).c_str(), 0, nullptr,
                                      REG_OPTION_NON_VOLATILE, acesso, nullptr, &h, nullptr);
    if (r != ERROR_SUCCESS) return erroWin32("RegCreateKeyEx " + caminho, static_cast<DWORD>(r));
    return std::unique_ptr<ChaveRegistro>(new ChaveWindows(HandleChave(h)));
  }

  Resultado<std::unique_ptr<ChaveRegistro>> abrirChave(const std::string& caminho,
                                                       uint32_t acesso) override {
    HKEY h = nullptr;
    const LSTATUS r = RegOpenKeyExW(HKEY_LOCAL_MACHINE, largo(caminho).c_str(), 0, acesso, &h);
    if (r != ERROR_SUCCESS) return erroWin32("RegOpenKeyEx " + caminho, static_cast<DWORD>(r));
    return std::unique_ptr<ChaveRegistro>(new ChaveWindows(HandleChave(h)));
  }

  Erro apagarChave(const std::string& caminho) override {
    const LSTATUS r = RegDeleteKeyW(HKEY_LOCAL_MACHINE, largo(caminho).c_str());
    if (r != ERROR_SUCCESS) return erroWin32("RegDeleteKey " + caminho, static_cast<DWORD>(r));
    return Erro();
  }
};

}  // namespace

Registro& registroSistema() {
  static RegistroWindows sistema;
  return sistema;
}

}  // namespace tessora

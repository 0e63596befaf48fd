// The small interfaces through which the agent's logic reaches the operating system. Each has a
// Win32 implementation in a *_windows.cpp file and a test double in tests/fakes/. Nothing here
// names a Win32 type.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "erro.h"

namespace tessora {

// ---- Time ----------------------------------------------------------------------------------

/// Wall-clock and monotonic time, and sleeping; injected so that tests control time.
class Relogio {
 public:
  virtual ~Relogio() = default;
  /// Wall-clock time in nanoseconds since the Unix epoch.
  virtual int64_t agoraUnixNano() = 0;
  /// Monotonic time.
  virtual std::chrono::steady_clock::time_point agoraMonotonico() = 0;
  /// Blocks the calling task for the given time.
  virtual void dormir(std::chrono::milliseconds duracao) = 0;
};

/// The system's clock.
Relogio& relogioSistema();

// ---- Processes -----------------------------------------------------------------------------

/// Runs system commands without a window.
class ExecutorComandos {
 public:
  virtual ~ExecutorComandos() = default;
  /// Runs a program (a bare name, taken from the system folder by absolute path) hidden, with its
  /// standard handles on the null device, and waits for it. Fails when the program cannot be found
  /// or started, and when it ends with a non-zero exit status.
  virtual Erro executarOculto(const std::string& programa,
                              const std::vector<std::string>& argumentos) = 0;
};
/// The runner that starts real processes, hidden, and waits for them (processos, Windows only).
ExecutorComandos& executorSistema();

/// Starts programs without waiting for them (the browser opener).
class IniciadorProcessos {
 public:
  virtual ~IniciadorProcessos() = default;
  /// Starts a program, not hidden and not waited for. Fails when it cannot be found or created.
  virtual Erro iniciar(const std::string& programa, const std::vector<std::string>& argumentos) = 0;
};
/// The starter that starts real processes without waiting for them (processos, Windows only).
IniciadorProcessos& iniciadorSistema();

// ---- Registry (HKEY_LOCAL_MACHINE) ---------------------------------------------------------

/// Registry value types, with their Win32 numbers.
inline constexpr uint32_t tipoRegSZ = 1;
inline constexpr uint32_t tipoRegExpandSZ = 2;
inline constexpr uint32_t tipoRegDWORD = 4;
inline constexpr uint32_t tipoRegQWORD = 11;

/// Access rights for opening a key, with their Win32 numbers.
inline constexpr uint32_t acessoConsultarValor = 0x0001;  // KEY_QUERY_VALUE
inline constexpr uint32_t acessoDefinirValor = 0x0002;    // KEY_SET_VALUE

/// A registry value as stored: its type and its raw bytes (texts are UTF-16LE).
struct ValorRegistro {
  uint32_t tipo = 0;
  std::vector<uint8_t> dados;

  bool operator==(const ValorRegistro&) const = default;
};

/// An open registry key; closed when destroyed.
class ChaveRegistro {
 public:
  virtual ~ChaveRegistro() = default;
  /// Reads a value, or nothing when it is missing or cannot be read.
  virtual std::optional<ValorRegistro> ler(const std::string& nome) = 0;
  /// Writes a value.
  virtual Erro escrever(const std::string& nome, const ValorRegistro& valor) = 0;
  /// Deletes a value.
  virtual Erro apagarValor(const std::string& nome) = 0;
};

/// The registry of the local machine (HKEY_LOCAL_MACHINE, the native view). Paths are key paths
/// below it, such as "SOFTWARE\Policies\Google\Chrome".
class Registro {
 public:
  virtual ~Registro() = default;
  /// Opens a key, creating it and the missing keys along its path.
  virtual Resultado<std::unique_ptr<ChaveRegistro>> criarChave(const std::string& caminho,
                                                               uint32_t acesso) = 0;
  /// Opens an existing key.
  virtual Resultado<std::unique_ptr<ChaveRegistro>> abrirChave(const std::string& caminho,
                                                               uint32_t acesso) = 0;
  /// Deletes a key that has no subkeys, with its values.
  virtual Erro apagarChave(const std::string& caminho) = 0;
};
/// HKEY_LOCAL_MACHINE in the native view (Windows builds only).
Registro& registroSistema();

/// A registry text value (REG_SZ): UTF-8 to UTF-16LE with its terminating NUL.
ValorRegistro valorTexto(std::string_view utf8);
/// A registry number value (REG_DWORD): 4 bytes little-endian.
ValorRegistro valorNumero(uint32_t numero);
/// The text of a REG_SZ or REG_EXPAND_SZ value, up to its first NUL; nothing for other types.
std::optional<std::string> lerTextoRegistro(const ValorRegistro& valor);
/// The number of a REG_DWORD (exactly 4 bytes) or REG_QWORD (exactly 8 bytes) value.
std::optional<uint64_t> lerNumeroRegistro(const ValorRegistro& valor);

// ---- Network adapters ----------------------------------------------------------------------

/// An IPv4 (4 bytes) or IPv6 (16 bytes) address.
struct EnderecoIP {
  std::array<uint8_t, 16> bytes{};
  uint8_t tamanho = 0;  // 4 or 16

  static EnderecoIP v4(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    EnderecoIP e;
    e.bytes = {a, b, c, d};
    e.tamanho = 4;
    return e;
  }
  bool operator==(const EnderecoIP&) const = default;
};

/// One active network adapter.
struct adaptador {
  std::string GUID;             ///< AdapterName, byte for byte (the interface GUID in braces)
  std::string Nome;             ///< FriendlyName in UTF-8: what netsh calls it
  std::vector<EnderecoIP> DNS;  ///< its DNS servers, in the order Windows lists them
  bool TemIPv6 = false;         ///< it has an IPv6 unicast address that is not IPv4-mapped
  std::string sufixoDNS{};      ///< DnsSuffix in UTF-8: the DNS suffix Windows lists for it

  bool operator==(const adaptador&) const = default;
};

/// The computer's active network adapters.
class ListaAdaptadores {
 public:
  virtual ~ListaAdaptadores() = default;
  /// The adapters that are up, without the loopback and tunnels, in Windows' order.
  virtual Resultado<std::vector<adaptador>> listarAdaptadores() = 0;
};
/// The computer's adapters through GetAdaptersAddresses (rede, Windows only).
ListaAdaptadores& adaptadoresSistema();

}  // namespace tessora

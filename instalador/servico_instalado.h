// The installed service as the setup sees it: its state, the stop before an update, and the
// settings that ChangeServiceConfig2 holds. The decisions are portable and tested natively; the
// Win32 side is in servico_instalado_windows.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "erro.h"

namespace tessora::instalacao {

/// Service states, with their Win32 numbers (SERVICE_STOPPED and the others).
inline constexpr uint32_t estadoParado = 1;
inline constexpr uint32_t estadoIniciando = 2;
inline constexpr uint32_t estadoParando = 3;
inline constexpr uint32_t estadoRodando = 4;

/// What became of a stop request.
enum class Parada {
  pedida,    ///< the service manager took the request
  naoAtivo,  ///< the service was no longer running when the request arrived
};

/// The recovery actions: restarts after these delays on the first, second and later failures,
/// the failure count set back to zero after `periodoZerarS` seconds without failures.
struct Recuperacao {
  uint32_t periodoZerarS = 0;
  std::vector<uint32_t> reiniciosMs;
  bool operator==(const Recuperacao&) const = default;
};

/// One installed service, open. Every error's text is the system's ("5: Acesso negado."); the
/// functions below say what was being done.
class ServicoInstalado {
 public:
  virtual ~ServicoInstalado() = default;
  /// The current state, one of the numbers above (or another of Windows').
  virtual Resultado<uint32_t> estado() = 0;
  /// Sends the stop control.
  virtual Resultado<Parada> pedirParada() = 0;
  /// Waits until the service reports itself stopped; the error says the last state seen.
  virtual Erro esperarParado() = 0;
  virtual Erro definirDescricao(const std::string& texto) = 0;
  /// The delayed automatic start, on or off.
  virtual Erro definirInicioAtrasado(bool atrasado) = 0;
  virtual Erro definirRecuperacao(const Recuperacao& recuperacao) = 0;
  /// Whether the recovery actions also run when the service stops with an error code of its own,
  /// not only when its process ends without reporting SERVICE_STOPPED.
  virtual Erro definirRecuperacaoSemQueda(bool tambem) = 0;
};

/// The service's description, as the services console shows it.
extern const char* const descricaoServico;
/// Restarts after 5, 10 and 30 seconds; the count starts again after a day without failures.
Recuperacao recuperacaoServico();

/// The settings beyond the ordinary configuration: the description, an ordinary (not delayed)
/// automatic start, the recovery actions, and those actions also for stops with an error. None of
/// them keeps the service from protecting the computer, so each refusal is a warning (returned,
/// one line each) and the rest are still set.
std::vector<std::string> configurarExtras(ServicoInstalado& servico);

/// Stops a running service before its executable is replaced. The update marker `marcador` is
/// made just before the stop control, so that the service, as it stops, tells the online service
/// "atualizando" and deletes it; whenever that stop does not happen (the control refused, or the
/// service no longer running when it arrived) the marker is deleted here, since one left behind
/// would turn the next ordinary stop into an update. A stopped service is left alone and gets no
/// marker; one already stopping is only waited for. Warnings go to `avisos`.
Erro pararParaAtualizar(ServicoInstalado& servico, const std::string& marcador,
                        std::vector<std::string>& avisos);

}  // namespace tessora::instalacao

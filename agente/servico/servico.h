// The protection service: start-up, the control loop that answers the service manager and runs
// the periodic work, heartbeats and the status report. Everything here is portable; the Win32
// service dispatcher that drives Execute lives in servico_windows.cpp.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "api_agente.h"
#include "config.h"
#include "erro.h"
#include "estado.h"
#include "json.h"
#include "painel.h"
#include "plataforma.h"
#include "problemas.h"
#include "rede.h"
#include "tentativas_pin.h"
#include "verificacoes.h"

namespace tessora {

// ---- The service control protocol, with the Win32 numbers --------------------------------

/// Service states (SERVICE_STOPPED ... SERVICE_RUNNING).
inline constexpr uint32_t servicoParado = 1;
inline constexpr uint32_t servicoIniciando = 2;
inline constexpr uint32_t servicoParando = 3;
inline constexpr uint32_t servicoRodando = 4;

/// Accepted-control bits (SERVICE_ACCEPT_STOP, _SHUTDOWN, _POWEREVENT).
inline constexpr uint32_t aceitaParar = 0x1;
inline constexpr uint32_t aceitaDesligar = 0x4;
inline constexpr uint32_t aceitaEnergia = 0x40;
/// What a running service accepts: 0x45.
inline constexpr uint32_t aceitosRodando = aceitaParar | aceitaDesligar | aceitaEnergia;

/// Control codes (SERVICE_CONTROL_STOP, _INTERROGATE, _SHUTDOWN, _POWEREVENT).
inline constexpr uint32_t controleParar = 1;
inline constexpr uint32_t controleInterrogar = 4;
inline constexpr uint32_t controleDesligar = 5;
inline constexpr uint32_t controleEnergia = 13;

/// Power event types (PBT_APMSUSPEND, PBT_APMRESUMESUSPEND, PBT_APMRESUMEAUTOMATIC).
inline constexpr uint32_t energiaSuspender = 4;
inline constexpr uint32_t energiaRetomar = 7;
inline constexpr uint32_t energiaRetomarAutomatico = 18;

/// One status report to the service manager (check point and wait hint are always 0).
struct StatusServico {
  uint32_t estado = 0;
  uint32_t aceitos = 0;

  bool operator==(const StatusServico&) const = default;
};

/// One control request as the dispatcher hands it on.
struct PedidoControle {
  uint32_t codigo = 0;
  uint32_t tipoEvento = 0;
  StatusServico ultimoStatus;  ///< the status Execute reported last, when the request arrived
};

/// Where Execute sends its status reports.
class SaidaStatus {
 public:
  virtual ~SaidaStatus() = default;
  virtual void relatar(const StatusServico& status) = 0;
};

/// What Execute returns to the dispatcher.
struct RetornoExecute {
  bool codigoEspecifico = false;  ///< whether codigoSaida is a service-specific code
  uint32_t codigoSaida = 0;
};

// ---- The loop's event source -----------------------------------------------------------------

/// The two timers of the loop.
enum class Tique { dezSegundos, cincoMinutos };

/// What the loop takes on one turn.
struct EventoLaco {
  enum class Tipo { controle, tique10, tique300 };
  Tipo tipo = Tipo::controle;
  PedidoControle pedido;  ///< for Tipo::controle
};

/// The control loop's only input: control requests handed on by the dispatcher one at a time, and
/// the timers' ticks, each held at most once while the loop is busy.
class FonteEventos {
 public:
  /// Leaves a control request for the loop. Waits while an earlier one has not been taken yet,
  /// so requests reach the loop one at a time and in order. False when the source is closed.
  bool entregar(const PedidoControle& pedido);
  /// Marks a tick of a timer as due. A tick of the same timer that is still held absorbs it.
  void tique(Tique qual);
  /// Waits for the next event. When several are ready, which goes first rotates.
  EventoLaco esperar();
  /// Makes every waiting and later entregar return false (the loop has ended).
  void fechar();
  /// Waits until the loop waits in esperar with nothing ready (for tests and tools).
  void esperarOcioso();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<PedidoControle> pedido_;
  bool tique10_ = false;
  bool tique300_ = false;
  bool fechada_ = false;
  bool aguardando_ = false;
  unsigned vez_ = 0;
};

// ---- Timers --------------------------------------------------------------------------------

/// A running periodic timer; destroying it stops it, and no call of its function follows.
class Temporizador {
 public:
  virtual ~Temporizador() = default;
};

/// Makes periodic timers; injected so that tests fire the ticks themselves.
class FonteTemporizadores {
 public:
  virtual ~FonteTemporizadores() = default;
  /// A timer that calls `disparo` one full period after it was made and every period after that.
  /// `disparo` must not block.
  virtual std::unique_ptr<Temporizador> periodico(std::chrono::seconds periodo,
                                                  std::function<void()> disparo) = 0;
};

/// Timers on the system's monotonic clock, one thread each.
FonteTemporizadores& temporizadoresSistema();
/// One such timer with any period (the service's are 10 and 300 seconds): the first call one
/// period after it was made, then on every multiple of the period; due times that pass while a
/// call runs are dropped, not made up.
std::unique_ptr<Temporizador> temporizadorSistema(std::chrono::steady_clock::duration periodo,
                                                  std::function<void()> disparo);

// ---- What the service drives ---------------------------------------------------------------

/// The DNS proxy as the service uses it.
class ProxyServico {
 public:
  virtual ~ProxyServico() = default;
  /// Opens the listeners; an error when no IPv4 address opened.
  virtual Erro Ouvir(const std::vector<std::string>& enderecos) = 0;
  /// Closes the listeners.
  virtual void Fechar() = 0;
  /// Whether forwarding is healthy.
  virtual bool Saudavel() = 0;
  /// Whether the proxy holds [::1]:53 (another program may have taken it first).
  virtual bool ouveIPv6() = 0;
  /// Waits until a query for the probe name `nome` has reached the proxy, at most `prazo`.
  virtual bool esperarSonda(const std::string& nome, std::chrono::milliseconds prazo) = 0;
  /// While the proxy lets a captive portal's names through the network's server: the portal's
  /// host; otherwise nothing.
  virtual std::optional<std::string> portalCativo() = 0;
  /// Where the home network's own names are asked from now on.
  virtual void definirRedeLocal(RedeLocal rede) = 0;
  /// Drops the connections to the online service, so that the next forward dials anew.
  virtual void descartarConexoes() = 0;
};

/// The enforcement pass's two halves: adapter DNS and browser policies.
class Imposicao {
 public:
  virtual ~Imposicao() = default;
  /// `ipv6Local`: the proxy holds [::1]:53, so adapters' IPv6 DNS may point at it.
  virtual ResultadoGarantir GarantirDNS(Modo modo, bool ipv6Local) = 0;
  virtual void AplicarPoliticas() = 0;
  /// The home network as the adapters show it now, or nothing when they cannot be listed.
  virtual std::optional<RedeLocal> redeLocal() = 0;
  /// The uninstall's halves, on the same objects as the passes: once either has begun, no pass
  /// changes an adapter (or a policy) any more.
  /// Returns the adapters that were not up and were put back through the registry.
  virtual std::vector<RestauroRegistro> RestaurarDNS() = 0;
  virtual void RemoverPoliticas() = 0;
};

/// The status report: key -> value, written as a compact JSON object.
using RelatorioStatus = ObjetoJSON;

class servico;
class SistemaRemocao;

/// Everything the service object works through; the composition root fills it.
struct DependenciasServico {
  ArmazemEstado& estado;
  APIAgente& api;
  ExecutorComandos& executor;
  Imposicao& imposicao;
  FonteTemporizadores& temporizadores;
  Relogio& relogio;
  /// Makes the DNS proxy (never null), given the function that yields its DNS-over-HTTPS URL.
  std::function<std::unique_ptr<ProxyServico>(std::function<std::string()> url)> novoProxy;
  /// Starts the local panel, serving the service's actions, on a task of its own; may be empty.
  std::function<void(servico&)> iniciarPainel;
  /// The data folder (PastaDados in the service process).
  std::string pastaDados;
  /// The uninstall's registry entries, service configuration and removal command.
  SistemaRemocao& remocao;
  /// What the checks of every pass read: NRPT rules, the hosts file, the panel port's owner.
  FonteVerificacoes& verificacoes;
  /// The system's resolver, which the end-to-end check asks for its probe names.
  ResolvedorSistema& resolvedor;
};

/// The service object: one per service process.
class servico {
 public:
  explicit servico(DependenciasServico dependencias);
  /// Waits for the heartbeat and resume tasks still running (the service process never destroys
  /// its object: those tasks end with the process).
  ~servico();
  servico(const servico&) = delete;
  servico& operator=(const servico&) = delete;

  /// Starts the service and runs the control loop until a stop or shutdown. The start parameters
  /// are ignored. Always returns (false, 0).
  RetornoExecute Execute(const std::vector<std::string>& parametros, FonteEventos& pedidos,
                         SaidaStatus& saida);
  /// One enforcement pass: adapter DNS, the browser policies, then the checks that start no
  /// process (NRPT rules, the hosts file, the panel's port).
  void garantir();
  /// Whether the computer counts as protected now: the last pass set every adapter, the proxy
  /// forwards and lets no captive portal through (local mode) and the list of problems is empty.
  bool protegido();
  /// Sends one heartbeat (nothing when unlinked); failures are logged, never returned.
  void sinal(MotivoSinal motivo);
  /// Sends one heartbeat on a task of its own and returns at once.
  void sinalEmTarefa(MotivoSinal motivo);
  /// The status report: "vinculado", "protegido", "modo", "nome", "dono", "versao", and
  /// "problemas", the texts of what keeps the computer from being protected (empty when nothing).
  RelatorioStatus status();
  /// Links an unlinked computer to an account with the code the phone app shows and the computer's
  /// name (blank: the suggested one); on success the "iniciou" heartbeat is started and not waited
  /// for. A linked computer is refused without a request: it is unlinked only by the uninstall.
  Erro vincular(const std::string& codigo, const std::string& nome);
  /// The actions the local panel calls on this object. Its uninstall goes through the PIN
  /// attempts' turn and wait (tentativas_pin.h).
  AcoesPainel acoesPainel();
  /// Uninstalls on the user's request: a linked computer needs the PIN accepted by the online
  /// service (its refusal comes back unchanged, and nothing is changed); then the adapters and the
  /// policies are put back, the registry entries removed, the service disabled and the removal
  /// command started.
  Erro desinstalar(const std::string& pin);

  /// Set once an uninstall has been accepted; never set back.
  std::atomic<bool> desinstalando{false};

 private:
  void iniciarTarefa(std::function<void()> tarefa);
  void encerrar(SaidaStatus& saida);
  void agendarRemocaoArquivos();
  void avisarQueda();
  void verificarEstatico();
  void verificarFimAFim();
  bool sondaDevida();
  std::vector<std::string> textosProblemas();

  DependenciasServico d_;
  std::unique_ptr<ProxyServico> proxy;
  // The adapters the last pass listed: when the next pass lists others, the network changed under
  // the connections to the online service.
  std::mutex muAdaptadores_;
  std::optional<std::vector<std::string>> adaptadoresVistos_;
  Modo modo = Modo::local;
  bool ipv6Local_ = false;  // fixed at start, like modo
  std::atomic<bool> dnsOK{false};
  std::mutex muSinal;
  ListaProblemas problemas_;

  // The early heartbeat when protection drops: at most one a minute, and a drop that comes inside
  // that minute is told when it ends, if protection is still off.
  std::mutex muQueda_;
  bool protegidoAntes_ = false;
  bool quedaPendente_ = false;
  std::optional<std::chrono::steady_clock::time_point> ultimoAvisoQueda_;

  // The end-to-end check: when it ran last, and the source of its random names.
  std::mutex muSonda_;
  std::optional<std::chrono::steady_clock::time_point> ultimaSonda_;
  std::mt19937_64 geradorSonda_{std::random_device{}()};
  TentativasPIN tentativasPIN_{d_.relogio};

  std::mutex muTarefas_;
  std::condition_variable cvTarefas_;
  int tarefas_ = 0;
};

/// The message of a link code that is not 6 bytes long.
inline constexpr std::string_view msgCodigoInvalido =
    "O código tem 6 números. Gere um no app do celular, em Perfil → Proteger um computador.";

/// The answer to a link request on a computer that is already linked.
inline constexpr std::string_view msgJaVinculado =
    "Este computador já está vinculado a uma conta. Para vinculá-lo a outra conta, desinstale o "
    "Tessora com o PIN e instale de novo.";

/// The answer to a link whose DNS-over-HTTPS URL is not https on the service's DNS host.
inline constexpr std::string_view msgURLDoHInvalida =
    "O servidor respondeu com um endereço de DNS que não é do Tessora. Nada foi salvo; tente de "
    "novo mais tarde.";

/// Runs the service process under the service manager until it stops; an error when the process
/// could not connect to it (started from a console, for instance).
Erro RodarServico();

}  // namespace tessora

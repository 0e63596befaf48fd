// The Win32 side of the service: the service dispatcher that turns the service manager's calls
// into servico::Execute's event source and status reports, and the composition root of the
// service process.
#include <ctime>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "adaptadores.h"
#include "api_agente.h"
#include "cliente_https.h"
#include "dnsproxy.h"
#include "endereco.h"
#include "estado.h"
#include "imposicao.h"
#include "log.h"
#include "painel.h"
#include "pasta_dados.h"
#include "pastas.h"
#include "politicas.h"
#include "processos.h"
#include "rede.h"
#include "remocao.h"
#include "servico.h"
#include "win32.h"

namespace tessora {

namespace {

// The portable side speaks the service manager's own numbers.
static_assert(servicoParado == SERVICE_STOPPED && servicoIniciando == SERVICE_START_PENDING &&
              servicoParando == SERVICE_STOP_PENDING && servicoRodando == SERVICE_RUNNING);
static_assert(aceitaParar == SERVICE_ACCEPT_STOP && aceitaDesligar == SERVICE_ACCEPT_SHUTDOWN &&
              aceitaEnergia == SERVICE_ACCEPT_POWEREVENT);
static_assert(controleParar == SERVICE_CONTROL_STOP &&
              controleInterrogar == SERVICE_CONTROL_INTERROGATE &&
              controleDesligar == SERVICE_CONTROL_SHUTDOWN &&
              controleEnergia == SERVICE_CONTROL_POWEREVENT);
static_assert(energiaSuspender == PBT_APMSUSPEND && energiaRetomar == PBT_APMRESUMESUSPEND &&
              energiaRetomarAutomatico == PBT_APMRESUMEAUTOMATIC);

// What the control handler and ServiceMain share. It lives in RodarServico's frame, which
// outlasts both: the handler runs on the thread inside StartServiceCtrlDispatcherW.
class Despachante final : public SaidaStatus {
 public:
  explicit Despachante(servico& alvoServico) : alvo(alvoServico) {}

  void relatar(const StatusServico& status) override { enviar(status, NO_ERROR, 0); }

  // The lock keeps the status a request carries equal to the one the manager saw last.
  void enviar(const StatusServico& status, DWORD codigoSaida, DWORD codigoEspecifico) {
    std::lock_guard trava(mu_);
    ultimo_ = status;
    SERVICE_STATUS s{};
    s.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    s.dwCurrentState = status.estado;
    s.dwControlsAccepted = status.aceitos;
    s.dwWin32ExitCode = codigoSaida;
    s.dwServiceSpecificExitCode = codigoEspecifico;
    s.dwCheckPoint = 0;
    s.dwWaitHint = 0;
    SetServiceStatus(handle, &s);
  }

  StatusServico ultimo() {
    std::lock_guard trava(mu_);
    return ultimo_;
  }

  servico& alvo;
  FonteEventos eventos;
  SERVICE_STATUS_HANDLE handle = nullptr;

 private:
  std::mutex mu_;
  StatusServico ultimo_;
};

// ServiceMain gets no context argument: this is how it finds the dispatcher of RodarServico.
Despachante* despachanteAtual = nullptr;

// Returns as soon as the request is left for the loop; a second request waits here while the
// first one has not been taken.
DWORD WINAPI controlador(DWORD controle, DWORD tipoEvento, LPVOID /*dados*/, LPVOID contexto) {
  try {
    auto& d = *static_cast<Despachante*>(contexto);
    d.eventos.entregar({controle, tipoEvento, d.ultimo()});
  } catch (const std::exception& e) {
    logar(std::string("controle do serviço: ") + e.what());
  }
  return NO_ERROR;
}

void WINAPI principalServico(DWORD argc, LPWSTR* argv) {
  Despachante& d = *despachanteAtual;
  try {
    const std::wstring nome = win32::largo(nomeServico);
    d.handle = RegisterServiceCtrlHandlerExW(nome.c_str(), controlador, &d);
    if (!d.handle) {
      logar(win32::erroWin32("RegisterServiceCtrlHandlerEx", GetLastError()).texto());
      return;
    }
    std::vector<std::string> parametros;
    for (DWORD i = 0; i < argc; ++i)
      parametros.push_back(win32::estreito(argv[i]));

    RetornoExecute r;
    try {
      r = d.alvo.Execute(parametros, d.eventos, d);
    } catch (const std::exception& e) {
      logar(std::string("serviço: ") + e.what());
      r = {false, ERROR_EXCEPTION_IN_SERVICE};
    }
    d.eventos.fechar();
    if (r.codigoEspecifico) {
      d.enviar({servicoParado, 0}, ERROR_SERVICE_SPECIFIC_ERROR, r.codigoSaida);
    } else {
      d.enviar({servicoParado, 0}, r.codigoSaida, 0);
    }
  } catch (const std::exception& e) {
    logar(std::string("serviço: ") + e.what());
  }
}

// The panel, bound as soon as its port is free: a port another program holds is tried again every
// 10 seconds, as often as the passes run (whose check names the holder in the status), and the log
// says who holds it each time the holder changes.
void servirPainel(servico& servicoAtual) {
  static const uint16_t porta = separarHostPorta(enderecoPainel).valor().porta;
  std::optional<std::string> quemAntes;
  for (;;) {
    Painel painel(servicoAtual.acoesPainel());
    Erro erro = painel.ouvir();
    if (erro.ok()) {
      if (quemAntes) logar("painel: porta livre, painel no ar");
      if (Erro e = painel.servir(); !e.ok()) logar("painel: " + e.texto());
      return;
    }
    const std::optional<DonoPorta> dono = verificacoesSistema().donoPorta(porta);
    std::string quem = "dono desconhecido";
    if (dono && dono->pid != 0) {
      quem = (dono->imagem.empty() ? "" : dono->imagem + ", ") + "PID " + std::to_string(dono->pid);
    }
    if (quem != quemAntes) logar("painel: " + erro.texto() + " (porta ocupada: " + quem + ")");
    quemAntes = quem;
    std::this_thread::sleep_for(std::chrono::seconds(10));
  }
}

// The DNS proxy as the service drives it.
class ProxyDoServico final : public ProxyServico {
 public:
  explicit ProxyDoServico(std::unique_ptr<ProxyDNS> proxy) : proxy_(std::move(proxy)) {}
  Erro Ouvir(const std::vector<std::string>& enderecos) override {
    return proxy_->Ouvir(enderecos);
  }
  void Fechar() override { proxy_->Fechar(); }
  bool Saudavel() override { return proxy_->Saudavel(); }
  bool esperarSonda(const std::string& nome, std::chrono::milliseconds prazo) override {
    return proxy_->esperarSonda(nome, prazo);
  }
  std::optional<std::string> portalCativo() override { return proxy_->portalCativo(); }
  void definirRedeLocal(RedeLocal rede) override { proxy_->definirRedeLocal(std::move(rede)); }
  void descartarConexoes() override { proxy_->descartarConexoes(); }
  bool ouveIPv6() override {
    for (const auto& e : proxy_->enderecos()) {
      if (e.starts_with("[::1]:")) return true;
    }
    return false;
  }

 private:
  std::unique_ptr<ProxyDNS> proxy_;
};

}  // namespace

Erro RodarServico() {
  // The data folder is the Administrators' before anything in it is opened: the log, then the
  // state (Execute).
  const std::string sufixo = "movida-" + std::to_string(std::time(nullptr));
  prepararPastaDados(sistemaPastas(), PastaDados(), sufixo, [] {
    if (auto log = abrirLog(); log.ok()) {
      auto arquivo = std::make_shared<ArquivoAnexar>(std::move(log).valor());
      definirDestinoLog(
          [arquivo](std::string_view linha) { std::ignore = arquivo->escrever(linha); });
    }
  });

  // One set of enforcement objects for the passes and the uninstall's restore.
  static ImposicaoAdaptadores imposicao(adaptadoresSistema(), executorSistema(), registroSistema(),
                                        estadoProcesso());
  // Never destroyed: heartbeat and resume tasks still running after the stop end with the
  // process, and must not find the object gone.
  auto* s = new servico(DependenciasServico{
      .estado = estadoProcesso(),
      .api = apiAgente(),
      .executor = executorSistema(),
      .imposicao = imposicao,
      .temporizadores = temporizadoresSistema(),
      .relogio = relogioSistema(),
      .novoProxy = [](std::function<std::string()> url) -> std::unique_ptr<ProxyServico> {
        return std::make_unique<ProxyDoServico>(NovoProxy(std::move(url), clienteAPI()));
      },
      .iniciarPainel =
          [](servico& servicoAtual) {
            // The panel lives as long as the process: its task is never joined.
            std::thread([&servicoAtual] {
              try {
                servirPainel(servicoAtual);
              } catch (const std::exception& e) {
                logar(std::string("painel: ") + e.what());
              }
            }).detach();
          },
      .pastaDados = PastaDados(),
      .remocao = remocaoSistema(),
      .verificacoes = verificacoesSistema(),
      .resolvedor = resolvedorSistema(),
  });

  Despachante d(*s);
  despachanteAtual = &d;
  std::wstring nome = win32::largo(nomeServico);
  SERVICE_TABLE_ENTRYW tabela[] = {{nome.data(), principalServico}, {nullptr, nullptr}};
  const BOOL conectou = StartServiceCtrlDispatcherW(tabela);
  const DWORD codigo = GetLastError();
  despachanteAtual = nullptr;
  if (!conectou) return win32::erroWin32("StartServiceCtrlDispatcher", codigo);
  return Erro();
}

}  // namespace tessora

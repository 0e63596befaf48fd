#include "servico.h"

#include <cstdio>
#include <exception>
#include <thread>
#include <utility>

#include "endereco.h"
#include "horario.h"
#include "log.h"
#include "nome_computador.h"
#include "pastas.h"
#include "sistema.h"
#include "texto.h"

namespace tessora {

namespace {

using namespace std::chrono_literals;

constexpr auto esperaRetomada = 5s;
constexpr auto intervaloAvisoQueda = 60s;
constexpr auto intervaloSonda = 60s;
constexpr auto prazoSonda = 2s;

constexpr std::string_view msgFimAFim =
    "Os nomes deste computador não estão passando pelo Tessora: outro servidor de DNS está "
    "respondendo no lugar dele.";

constexpr std::string_view msgAdaptadores =
    "O DNS de algum adaptador de rede não pôde ser apontado para o Tessora.";
constexpr std::string_view msgEncaminhamento =
    "O Tessora não está conseguindo falar com o servidor de DNS seguro.";

// While a captive portal's window is open; the portal's host in between.
constexpr std::string_view msgPortalAntes = "Portal cativo em ";
constexpr std::string_view msgPortalDepois =
    ": só os nomes do portal são resolvidos pela rede, sem o filtro do Tessora.";

std::string juntarTextos(const std::vector<std::string>& textos) {
  std::string junto;
  for (const auto& t : textos) {
    if (!junto.empty()) junto += "; ";
    junto += t;
  }
  return junto;
}

// The API's error text is the server's own words; if it ever echoed the bearer token back, the
// token must still not reach the log file.
std::string semToken(std::string texto, const std::string& token) {
  if (token.empty()) return texto;
  for (size_t pos = texto.find(token); pos != std::string::npos; pos = texto.find(token, pos + 3)) {
    texto.replace(pos, token.size(), "***");
  }
  return texto;
}

// One thread per timer: there are two of them, and a sleeping thread is the simplest thing that
// keeps a fixed grid of due times.
class TemporizadorThread final : public Temporizador {
 public:
  TemporizadorThread(std::chrono::steady_clock::duration periodo, std::function<void()> disparo)
      : thread_([this, periodo, disparo = std::move(disparo)] { rodar(periodo, disparo); }) {}

  ~TemporizadorThread() override {
    {
      std::lock_guard trava(mu_);
      parar_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }

 private:
  void rodar(std::chrono::steady_clock::duration periodo, const std::function<void()>& disparo) {
    try {
      auto proximo = std::chrono::steady_clock::now() + periodo;
      std::unique_lock trava(mu_);
      while (!cv_.wait_until(trava, proximo, [this] { return parar_; })) {
        trava.unlock();
        disparo();
        trava.lock();
        // Due times missed while the machine slept would be dropped by the loop anyway.
        const auto agora = std::chrono::steady_clock::now();
        do {
          proximo += periodo;
        } while (proximo <= agora);
      }
    } catch (const std::exception& e) {
      logar(std::string("temporizador: ") + e.what());
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  bool parar_ = false;
  std::thread thread_;  // last: it starts running once the members above exist
};

class TemporizadoresSistema final : public FonteTemporizadores {
 public:
  std::unique_ptr<Temporizador> periodico(std::chrono::seconds periodo,
                                          std::function<void()> disparo) override {
    return temporizadorSistema(periodo, std::move(disparo));
  }
};

// Whether a DNS-over-HTTPS URL from a link answer is the online service's resolver: https, on
// hostDNS, with a port or none, and nothing else in the authority. Any other URL would send every
// DNS query of the computer to a resolver that filters nothing, or in the clear.
bool urlDoHDoServico(std::string_view url) {
  if (url.empty()) return true;  // the default resolver
  constexpr std::string_view esquema = "https://";
  if (url.size() < esquema.size() || !iguaisSemCaixa(url.substr(0, esquema.size()), esquema))
    return false;
  std::string_view autoridade = url.substr(esquema.size());
  autoridade = autoridade.substr(0, autoridade.find_first_of("/?#"));
  if (autoridade.find(':') == std::string_view::npos) return iguaisSemCaixa(autoridade, hostDNS);
  const Resultado<HostPorta> partes = separarHostPorta(autoridade);
  return partes.ok() && iguaisSemCaixa(partes->host, hostDNS);
}

}  // namespace

std::unique_ptr<Temporizador> temporizadorSistema(std::chrono::steady_clock::duration periodo,
                                                  std::function<void()> disparo) {
  return std::make_unique<TemporizadorThread>(periodo, std::move(disparo));
}

// ---- FonteEventos --------------------------------------------------------------------------

bool FonteEventos::entregar(const PedidoControle& pedido) {
  std::unique_lock trava(mu_);
  cv_.wait(trava, [this] { return !pedido_ || fechada_; });
  if (fechada_) return false;
  pedido_ = pedido;
  cv_.notify_all();
  return true;
}

void FonteEventos::tique(Tique qual) {
  std::lock_guard trava(mu_);
  (qual == Tique::dezSegundos ? tique10_ : tique300_) = true;
  cv_.notify_all();
}

EventoLaco FonteEventos::esperar() {
  std::unique_lock trava(mu_);
  aguardando_ = true;
  cv_.notify_all();
  cv_.wait(trava, [this] { return pedido_ || tique10_ || tique300_; });
  aguardando_ = false;
  // No source goes first every time: the first one looked at moves on with every turn.
  const unsigned inicio = vez_++ % 3;
  for (unsigned i = 0; i < 3; ++i) {
    switch ((inicio + i) % 3) {
      case 0:
        if (pedido_) {
          EventoLaco ev{EventoLaco::Tipo::controle, *pedido_};
          pedido_.reset();
          cv_.notify_all();  // the next request may now be handed on
          return ev;
        }
        break;
      case 1:
        if (tique10_) {
          tique10_ = false;
          return {EventoLaco::Tipo::tique10, {}};
        }
        break;
      default:
        if (tique300_) {
          tique300_ = false;
          return {EventoLaco::Tipo::tique300, {}};
        }
        break;
    }
  }
  return {};  // not reached: the wait ends only when one of the three is ready
}

void FonteEventos::fechar() {
  std::lock_guard trava(mu_);
  fechada_ = true;
  cv_.notify_all();
}

void FonteEventos::esperarOcioso() {
  std::unique_lock trava(mu_);
  cv_.wait(trava, [this] { return aguardando_ && !pedido_ && !tique10_ && !tique300_; });
}

FonteTemporizadores& temporizadoresSistema() {
  static TemporizadoresSistema fonte;
  return fonte;
}

// ---- servico -------------------------------------------------------------------------------

servico::servico(DependenciasServico dependencias) : d_(std::move(dependencias)) {}

servico::~servico() {
  std::unique_lock trava(muTarefas_);
  cvTarefas_.wait(trava, [this] { return tarefas_ == 0; });
}

void servico::iniciarTarefa(std::function<void()> tarefa) {
  {
    std::lock_guard trava(muTarefas_);
    ++tarefas_;
  }
  auto corpo = [this, tarefa = std::move(tarefa)] {
    try {
      tarefa();
    } catch (const std::exception& e) {
      logar(std::string("tarefa: ") + e.what());
    }
    // Notify under the lock: the destructor may free the object as soon as it sees zero.
    std::lock_guard trava(muTarefas_);
    --tarefas_;
    cvTarefas_.notify_all();
  };
  try {
    std::thread(std::move(corpo)).detach();
  } catch (const std::exception& e) {
    std::lock_guard trava(muTarefas_);
    --tarefas_;
    cvTarefas_.notify_all();
    logar(std::string("tarefa: ") + e.what());
  }
}

void servico::sinalEmTarefa(MotivoSinal motivo) {
  iniciarTarefa([this, motivo] { sinal(motivo); });
}

void servico::garantir() {
  ResultadoGarantir r = d_.imposicao.GarantirDNS(modo, ipv6Local_);
  dnsOK = r.ok;
  // The home network's names follow the network the computer is on now. In direct mode the
  // adapters ask the service's resolver itself and the proxy answers no one.
  if (modo == Modo::local) {
    if (auto rede = d_.imposicao.redeLocal()) proxy->definirRedeLocal(std::move(*rede));
  }
  // An adapter that came or went (a cable, a Wi-Fi network, a VPN) may have taken the route of
  // the pooled connections with it: those would hold the next forwards until their deadline.
  if (!r.adaptadores.empty() || r.ok) {
    bool mudou = false;
    {
      std::lock_guard trava(muAdaptadores_);
      mudou = adaptadoresVistos_ && *adaptadoresVistos_ != r.adaptadores;
      adaptadoresVistos_ = std::move(r.adaptadores);
    }
    if (mudou) proxy->descartarConexoes();
  }
  d_.imposicao.AplicarPoliticas();
  verificarEstatico();
}

bool servico::sondaDevida() {
  std::lock_guard trava(muSonda_);
  return !ultimaSonda_ || d_.relogio.agoraMonotonico() - *ultimaSonda_ >= intervaloSonda;
}

// A fresh random name under the probe suffix goes through the system's resolver, as any program's
// lookup would; the check passes when the proxy saw that very name. The proxy never forwards such
// names, so the name leaves the computer only when something else answers the computer's queries
// (which is what the check is there to find).
void servico::verificarFimAFim() {
  if (modo != Modo::local) return;
  std::string nome;
  {
    std::lock_guard trava(muSonda_);
    ultimaSonda_ = d_.relogio.agoraMonotonico();
    char rotulo[17];
    std::snprintf(rotulo, sizeof rotulo, "%016llx",
                  static_cast<unsigned long long>(geradorSonda_()));
    nome = std::string(rotulo) + "." + std::string(sufixoSonda);
  }
  // The resolver may take long to give up when the server it asks does not answer: it gets a task
  // of its own, and the check waits for the proxy only.
  iniciarTarefa([this, nome] { d_.resolvedor.consultar(nome); });
  std::vector<std::string> textos;
  if (!proxy->esperarSonda(nome, prazoSonda)) textos.emplace_back(msgFimAFim);
  problemas_.definir(Verificacao::fimAFim, std::move(textos));
}

void servico::verificarEstatico() {
  FonteVerificacoes& v = d_.verificacoes;
  problemas_.definir(Verificacao::nrpt, problemasNRPT(v.regrasNRPT()));
  const auto hosts = v.arquivoHosts();
  problemas_.definir(Verificacao::hosts,
                     hosts ? problemasHosts(*hosts) : std::vector<std::string>{});
  static const uint16_t portaPainel = separarHostPorta(enderecoPainel).valor().porta;
  problemas_.definir(Verificacao::portaPainel,
                     problemasPortaPainel(v.donoPorta(portaPainel), v.pidProprio(), portaPainel));
}

bool servico::protegido() {
  if (!problemas_.vazia()) return false;
  if (modo == Modo::local) return dnsOK && proxy->Saudavel() && !proxy->portalCativo();
  return dnsOK;
}

std::vector<std::string> servico::textosProblemas() {
  std::vector<std::string> textos;
  // Asked in the order protegido() asks, so the proxy (absent before Execute) is asked only once
  // a pass has set the adapters.
  if (!dnsOK) {
    textos.emplace_back(msgAdaptadores);
  } else if (modo == Modo::local && !proxy->Saudavel()) {
    textos.emplace_back(msgEncaminhamento);
  }
  if (dnsOK && modo == Modo::local) {
    if (auto portal = proxy->portalCativo()) {
      textos.push_back(std::string(msgPortalAntes) + *portal + std::string(msgPortalDepois));
    }
  }
  for (auto& t : problemas_.textos())
    textos.push_back(std::move(t));
  return textos;
}

void servico::avisarQueda() {
  const bool agora = protegido();
  const auto momento = d_.relogio.agoraMonotonico();
  bool enviar = false;
  bool caiu = false;
  {
    std::lock_guard trava(muQueda_);
    caiu = protegidoAntes_ && !agora;
    quedaPendente_ = !agora && (quedaPendente_ || caiu);
    protegidoAntes_ = agora;
    if (quedaPendente_ &&
        (!ultimoAvisoQueda_ || momento - *ultimoAvisoQueda_ >= intervaloAvisoQueda)) {
      quedaPendente_ = false;
      ultimoAvisoQueda_ = momento;
      enviar = true;
    }
  }
  if (caiu) logar("proteção caiu: " + juntarTextos(textosProblemas()));
  if (enviar) sinalEmTarefa(MotivoSinal::periodico);
}

void servico::sinal(MotivoSinal motivo) {
  std::lock_guard trava(muSinal);
  const Estado estado = d_.estado.LerEstado();
  if (!estado.Vinculado()) return;
  // Computed only now, under the lock, so a heartbeat that waited reports the present state.
  const bool protecao = motivo == MotivoSinal::parado ? false : protegido();
  Erro erro = d_.api.apiSinal(estado.Token, protecao, motivo);
  if (!erro.ok()) {
    logar("sinal (" + std::string(textoMotivo(motivo)) +
          "): " + semToken(erro.texto(), estado.Token));
  }
}

RelatorioStatus servico::status() {
  const Estado estado = d_.estado.LerEstado();
  RelatorioStatus r;
  r["vinculado"] = estado.Vinculado();
  r["protegido"] = protegido();
  r["modo"] = std::string(textoModo(modo));
  r["nome"] = estado.Nome;
  r["dono"] = estado.Dono;
  r["versao"] = std::string(versaoAgente);
  r["problemas"] = textosProblemas();
  return r;
}

Erro servico::vincular(const std::string& codigo, const std::string& nome) {
  // Any program on the computer may post here; moving a linked computer to another account would
  // silence the spouse's warnings without the PIN. Only the uninstall, with the PIN, unlinks.
  if (d_.estado.LerEstado().Vinculado()) return Erro(std::string(msgJaVinculado));
  const std::string_view limpo = aparar(codigo);
  // Bytes, not characters; what the six are is the server's to judge.
  if (limpo.size() != 6) return Erro(std::string(msgCodigoInvalido));
  const std::string nomeUsado = aparar(nome).empty() ? nomeComputador() : nome;

  auto resposta = d_.api.apiVincular(std::string(limpo), nomeUsado);
  if (!resposta.ok()) return resposta.erro();
  const respVinculo& v = resposta.valor();
  if (!urlDoHDoServico(v.DohURL)) return Erro(std::string(msgURLDoHInvalida));

  Relogio& relogio = d_.relogio;
  bool jaVinculado = false;
  Erro erro = d_.estado.AlterarEstado([&](Estado& e) {
    // Two requests that both found the computer unlinked: the first one stored keeps it.
    if (e.Vinculado()) {
      jaVinculado = true;
      return;
    }
    e.Token = v.Token;
    e.DnsID = v.DnsID;
    e.DohURL = v.DohURL;
    e.Nome = nomeUsado;
    e.Dono = v.Dono;
    const auto momento = static_cast<std::time_t>(relogio.agoraUnixNano() / 1'000'000'000);
    e.VinculadoEm = horarioRFC3339(momento, horaLocal(momento));
  });
  if (jaVinculado) return Erro(std::string(msgJaVinculado));
  if (!erro.ok()) return Erro("não consegui salvar o vínculo: " + erro.texto());
  sinalEmTarefa(MotivoSinal::iniciou);
  return Erro();
}

AcoesPainel servico::acoesPainel() {
  AcoesPainel a;
  a.Status = [this] { return status(); };
  a.Vincular = [this](const std::string& codigo, const std::string& nome) {
    return vincular(codigo, nome);
  };
  // Every way in from outside the service waits its turn and the refused PINs' wait.
  a.Desinstalar = [this](const std::string& pin) {
    return tentativasPIN_.tentar([&] { return desinstalar(pin); });
  };
  return a;
}

void servico::encerrar(SaidaStatus& saida) {
  saida.relatar({servicoParando, 0});
  proxy->Fechar();
}

RetornoExecute servico::Execute(const std::vector<std::string>& /*parametros*/,
                                FonteEventos& pedidos, SaidaStatus& saida) {
  saida.relatar({servicoIniciando, 0});
  d_.estado.CarregarEstado();
  protegerPastaDados(d_.executor, d_.pastaDados);

  ArmazemEstado* estado = &d_.estado;
  proxy = d_.novoProxy([estado] { return estado->URLDoH(); });
  modo = Modo::local;
  if (Erro erro = proxy->Ouvir({std::string(enderecosProxy[0]), std::string(enderecosProxy[1])});
      !erro.ok()) {
    logar("porta 53 ocupada (" + erro.texto() + ") — modo direto");
    modo = Modo::direto;
  }
  ipv6Local_ = modo == Modo::local && proxy->ouveIPv6();
  if (modo == Modo::local && !ipv6Local_) {
    logar("[::1]:53 ocupada por outro programa — DNS IPv6 dos adaptadores fica vazio");
  }

  garantir();
  verificarFimAFim();
  {
    // The "iniciou" heartbeat tells the state at start; only later drops send an early one.
    const bool agora = protegido();
    std::lock_guard trava(muQueda_);
    protegidoAntes_ = agora;
  }
  if (d_.iniciarPainel) d_.iniciarPainel(*this);
  sinalEmTarefa(MotivoSinal::iniciou);
  saida.relatar({servicoRodando, aceitosRodando});
  logar("Tessora " + std::string(versaoAgente) + " ativo (modo " + std::string(textoModo(modo)) +
        ")");

  auto dez = d_.temporizadores.periodico(10s, [&pedidos] { pedidos.tique(Tique::dezSegundos); });
  auto cinco =
      d_.temporizadores.periodico(300s, [&pedidos] { pedidos.tique(Tique::cincoMinutos); });

  for (;;) {
    const EventoLaco ev = pedidos.esperar();
    if (ev.tipo == EventoLaco::Tipo::tique300) {
      sinalEmTarefa(MotivoSinal::periodico);
      continue;
    }
    if (ev.tipo == EventoLaco::Tipo::tique10) {
      if (!desinstalando) {
        garantir();
        if (sondaDevida()) verificarFimAFim();
        avisarQueda();
      }
      continue;
    }
    const PedidoControle& p = ev.pedido;
    if (p.codigo == controleParar) {
      if (!desinstalando) {
        const std::string marcador = juntarCaminho(d_.pastaDados, nomeMarcadorAtualizacao);
        if (arquivoExiste(marcador)) {
          std::ignore = apagarArquivo(marcador);
          sinal(MotivoSinal::atualizando);
        } else {
          sinal(MotivoSinal::parado);
        }
      }
      break;
    }
    if (p.codigo == controleDesligar) {
      sinal(MotivoSinal::desligando);
      break;
    }
    if (p.codigo == controleInterrogar) {
      saida.relatar(p.ultimoStatus);
    } else if (p.codigo == controleEnergia) {
      if (p.tipoEvento == energiaSuspender) {
        sinal(MotivoSinal::suspenso);
      } else if (p.tipoEvento == energiaRetomar || p.tipoEvento == energiaRetomarAutomatico) {
        // Connections made before the sleep are most likely dead without a word.
        proxy->descartarConexoes();
        iniciarTarefa([this] {
          d_.relogio.dormir(esperaRetomada);
          garantir();
          verificarFimAFim();
          sinal(MotivoSinal::periodico);
        });
      }
    }
  }

  encerrar(saida);
  dez.reset();
  cinco.reset();
  return {false, 0};
}

}  // namespace tessora

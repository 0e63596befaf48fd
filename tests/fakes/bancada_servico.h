// The service's test bench: one service object over doubles of the proxy, enforcement, agent API,
// command runner, removal, timers and clock that write every step into one shared script
// (Quadro), with its data folder and the thread that runs Execute. Used by the service's tests,
// linking's and the uninstall's, with the service started or only made.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "executor_falso.h"
#include "imposicao.h"
#include "log.h"
#include "pasta_temporaria.h"
#include "relogio_falso.h"
#include "remocao.h"
#include "servico.h"
#include "verificacoes_falsas.h"

namespace tessora::teste {

using namespace std::chrono_literals;

inline const std::string tokenTeste = "tok-4f2a9c1e77d0";

// What the doubles saw, in the order they saw it, under one lock a test can wait on.
struct Quadro {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> roteiro;
  std::vector<std::string> log;  // messages, without the date and the line feed

  // Scripted behaviour.
  std::string erroOuvir;
  std::string erroSinal;
  bool dnsOK = true;
  std::vector<std::string> adaptadores = {"{A}"};  // what each pass lists
  bool saudavel = true;
  bool ouveIPv6 = true;               // the proxy got [::1]:53
  bool sondaChega = true;             // the system's resolver sends probe names to the proxy
  std::optional<std::string> portal;  // the captive portal whose names the proxy lets through
  bool travarPasses = false;
  bool travarSinais = false;
  bool comandosFalham = false;  // every system command ends with a non-zero status
  Erro respostaDesinstalar;     // what the API answers to the uninstall
  Erro erroIniciar;             // the removal command's start
  Erro erroVincular;            // what the API answers to the link, when not the account below
  respVinculo respostaVincular{"tok-novo", "dns-77", "https://dns.tessora.test/dns-query/a77",
                               "Dona <Maria>"};
  std::string pastaPrograma = "C:\\Program Files\\Tessora";
  std::string pastaDados = "C:\\ProgramData\\Tessora";

  // Counters.
  int passesEmCurso = 0;
  int sinaisEmCurso = 0;
  int maxSinaisSimultaneos = 0;
  int consultasSaude = 0;
  std::vector<std::pair<std::string, std::string>> vinculos;  // code and name of each link call
  std::vector<std::string> tokensSinais;                      // the token of each heartbeat
  std::vector<std::string> sondasResolvidas;  // names the system's resolver was asked for
  std::vector<std::string> sondasEsperadas;   // names the service waited for at the proxy
  std::function<std::string()> url;
  std::optional<RedeLocal> redeLocal;     // what the adapters show (nothing: they cannot be listed)
  std::vector<RedeLocal> redesDefinidas;  // what the proxy was handed, in order
  std::map<long, std::function<void()>> disparos;

  void anotar(std::string passo) {
    std::lock_guard t(mu);
    roteiro.push_back(std::move(passo));
    cv.notify_all();
  }
  // The lock must be held.
  size_t contar(std::string_view prefixo) const {
    return static_cast<size_t>(std::count_if(roteiro.begin(), roteiro.end(), [&](const auto& p) {
      return p.compare(0, prefixo.size(), prefixo) == 0;
    }));
  }
  template <class Pred>
  void esperar(Pred pronto) {
    std::unique_lock t(mu);
    // A guard against a hang, not a measure of speed.
    ASSERT_TRUE(cv.wait_for(t, 60s, [&] { return pronto(); }));
  }
  void abrirTravas() {
    std::lock_guard t(mu);
    travarPasses = travarSinais = false;
    cv.notify_all();
  }
};

inline std::string textoStatus(const StatusServico& s) {
  char b[40];
  std::snprintf(b, sizeof b, "status %u 0x%x", s.estado, s.aceitos);
  return b;
}

class SaidaFalsa final : public SaidaStatus {
 public:
  explicit SaidaFalsa(Quadro& q) : q_(q) {}
  void relatar(const StatusServico& s) override { q_.anotar(textoStatus(s)); }

 private:
  Quadro& q_;
};

class ProxyFalso final : public ProxyServico {
 public:
  explicit ProxyFalso(Quadro& q) : q_(q) {}
  Erro Ouvir(const std::vector<std::string>& enderecos) override {
    std::string passo = "ouvir";
    for (const auto& e : enderecos)
      passo += " " + e;
    q_.anotar(passo);
    std::lock_guard t(q_.mu);
    return q_.erroOuvir.empty() ? Erro() : Erro(q_.erroOuvir);
  }
  void Fechar() override { q_.anotar("fechar"); }
  void descartarConexoes() override { q_.anotar("descartar conexoes"); }
  bool Saudavel() override {
    std::lock_guard t(q_.mu);
    ++q_.consultasSaude;
    return q_.saudavel;
  }
  bool ouveIPv6() override {
    std::lock_guard t(q_.mu);
    return q_.ouveIPv6;
  }
  void definirRedeLocal(RedeLocal rede) override {
    std::lock_guard t(q_.mu);
    q_.redesDefinidas.push_back(std::move(rede));
  }
  // Seen once the resolver has been asked for the name, while the resolver sends names here; the
  // real proxy's 2-second limit is its own tests' business.
  bool esperarSonda(const std::string& nome, std::chrono::milliseconds) override {
    std::unique_lock t(q_.mu);
    q_.sondasEsperadas.push_back(nome);
    if (!q_.sondaChega) return false;
    // A guard against a hang, not a measure of speed.
    return q_.cv.wait_for(t, 60s, [&] {
      return std::find(q_.sondasResolvidas.begin(), q_.sondasResolvidas.end(), nome) !=
             q_.sondasResolvidas.end();
    });
  }
  std::optional<std::string> portalCativo() override {
    std::lock_guard t(q_.mu);
    return q_.portal;
  }

 private:
  Quadro& q_;
};

class ResolvedorFalso final : public ResolvedorSistema {
 public:
  explicit ResolvedorFalso(Quadro& q) : q_(q) {}
  void consultar(const std::string& nome) override {
    std::lock_guard t(q_.mu);
    q_.sondasResolvidas.push_back(nome);
    q_.cv.notify_all();
  }

 private:
  Quadro& q_;
};

class ImposicaoFalsa final : public Imposicao {
 public:
  explicit ImposicaoFalsa(Quadro& q) : q_(q) {}
  /// What the restore answers: the adapters it put back through the registry (set before use).
  std::vector<RestauroRegistro> restauradosPeloRegistro;
  ResultadoGarantir GarantirDNS(Modo modo, bool ipv6Local) override {
    std::unique_lock t(q_.mu);
    ++q_.passesEmCurso;
    q_.cv.notify_all();
    q_.cv.wait(t, [&] { return !q_.travarPasses; });
    --q_.passesEmCurso;
    q_.roteiro.push_back("garantir " + std::string(textoModo(modo)) +
                         (ipv6Local ? "" : " sem ::1"));
    q_.cv.notify_all();
    return {1, q_.dnsOK, q_.adaptadores};
  }
  void AplicarPoliticas() override { q_.anotar("politicas"); }
  std::optional<RedeLocal> redeLocal() override {
    std::lock_guard t(q_.mu);
    return q_.redeLocal;
  }
  std::vector<RestauroRegistro> RestaurarDNS() override {
    q_.anotar("restaurar dns");
    return restauradosPeloRegistro;
  }
  void RemoverPoliticas() override { q_.anotar("remover politicas"); }

 private:
  Quadro& q_;
};

class APIFalsa final : public APIAgente {
 public:
  explicit APIFalsa(Quadro& q) : q_(q) {}
  Resultado<respVinculo> apiVincular(const std::string& codigo, const std::string& nome) override {
    std::lock_guard t(q_.mu);
    q_.vinculos.emplace_back(codigo, nome);
    q_.roteiro.push_back("api vincular " + codigo + " [" + nome + "]");
    if (!q_.erroVincular.ok()) return q_.erroVincular;
    return q_.respostaVincular;
  }
  Erro apiDesinstalar(const std::string& token, const std::string& pin) override {
    std::lock_guard t(q_.mu);
    q_.roteiro.push_back("api desinstalar " + token + " [" + pin + "]");
    return q_.respostaDesinstalar;
  }
  // Recorded when the call ends, so the script shows what happened after a heartbeat.
  Erro apiSinal(const std::string& token, bool protegido, MotivoSinal motivo) override {
    std::unique_lock t(q_.mu);
    ++q_.sinaisEmCurso;
    q_.maxSinaisSimultaneos = std::max(q_.maxSinaisSimultaneos, q_.sinaisEmCurso);
    q_.cv.notify_all();
    q_.cv.wait(t, [&] { return !q_.travarSinais; });
    --q_.sinaisEmCurso;
    q_.tokensSinais.push_back(token);
    q_.roteiro.push_back("sinal " + std::string(textoMotivo(motivo)) +
                         (protegido ? " true" : " false"));
    q_.cv.notify_all();
    return q_.erroSinal.empty() ? Erro() : Erro(q_.erroSinal);
  }

 private:
  Quadro& q_;
};

class RemocaoFalsa final : public SistemaRemocao {
 public:
  explicit RemocaoFalsa(Quadro& q) : q_(q) {}
  void removerRegistros() override { q_.anotar("registros"); }
  Erro desativarServico(std::string_view nome) override {
    q_.anotar("desativar " + std::string(nome));
    return Erro("OpenService: The specified service does not exist as an installed service.");
  }
  std::string pastaPrograma() override {
    std::lock_guard t(q_.mu);
    return q_.pastaPrograma;
  }
  std::string pastaDados() override {
    std::lock_guard t(q_.mu);
    return q_.pastaDados;
  }
  std::vector<std::string> pastasProtegidas() override {
    return {"C:\\Windows", "C:\\Windows\\system32"};
  }
  Erro iniciarDesanexado(const std::string& programa, const std::string& linha) override {
    std::lock_guard t(q_.mu);
    q_.roteiro.push_back("iniciar " + programa + " " + linha);
    return q_.erroIniciar;
  }

 private:
  Quadro& q_;
};

class TemporizadoresFalsos final : public FonteTemporizadores {
 public:
  explicit TemporizadoresFalsos(Quadro& q) : q_(q) {}
  std::unique_ptr<Temporizador> periodico(std::chrono::seconds periodo,
                                          std::function<void()> disparo) override {
    std::lock_guard t(q_.mu);
    q_.disparos[periodo.count()] = std::move(disparo);
    q_.roteiro.push_back("temporizador " + std::to_string(periodo.count()) + "s");
    q_.cv.notify_all();
    return std::make_unique<Falso>(q_, periodo.count());
  }

 private:
  class Falso final : public Temporizador {
   public:
    Falso(Quadro& q, long s) : q_(q), s_(s) {}
    ~Falso() override {
      std::lock_guard t(q_.mu);
      q_.disparos.erase(s_);
      q_.roteiro.push_back("parou " + std::to_string(s_) + "s");
    }
    Falso(const Falso&) = delete;
    Falso& operator=(const Falso&) = delete;

   private:
    Quadro& q_;
    long s_;
  };
  Quadro& q_;
};

// One service with its doubles, its data folder and the thread that runs Execute.
class Bancada {
 public:
  explicit Bancada(std::string pastaDados = "")
      : raiz(temporaria.texto()), pasta(pastaDados.empty() ? raiz : temporaria.em(pastaDados)) {
    // The runner and the clock write into the script too.
    executor.responder([this](const ExecutorFalso::Chamada& c) {
      std::lock_guard t(q.mu);
      q.roteiro.push_back("executar " + c.programa);
      q.cv.notify_all();
      return q.comandosFalham ? Erro("exit status 5") : Erro();
    });
    relogio.aoDormir([this](std::chrono::milliseconds d) {
      q.anotar("dormir " + std::to_string(d.count()) + "ms");
    });
    definirDestinoLog([this](std::string_view linha) {
      std::lock_guard t(q.mu);
      std::string msg(linha.substr(std::min<size_t>(20, linha.size())));
      if (!msg.empty() && msg.back() == '\n') msg.pop_back();
      q.log.push_back(msg);
      q.roteiro.push_back("log " + msg);
      q.cv.notify_all();
    });
  }

  ~Bancada() {
    q.abrirTravas();
    if (laco.joinable()) {
      eventos.entregar({controleParar, 0, {}});
      laco.join();
    }
    s.reset();  // waits for the heartbeat and resume tasks
    definirDestinoLog(
        [](std::string_view linha) { std::fwrite(linha.data(), 1, linha.size(), stderr); });
  }

  /// A state file that links the computer, with `extra` members.
  void vincular(const std::string& extra = "") {
    std::filesystem::create_directories(pasta);
    std::ofstream(arquivo) << R"({"token":")" << tokenTeste << '"' << extra << "}";
  }

  /// Makes the service object without starting it (what runs on a started service's panel).
  void criar() {
    s = std::make_unique<servico>(DependenciasServico{
        .estado = estado,
        .api = api,
        .executor = executor,
        .imposicao = outraImposicao != nullptr ? *outraImposicao : imposicao,
        .temporizadores = temporizadores,
        .relogio = relogio,
        .novoProxy =
            [this](std::function<std::string()> url) {
              q.anotar("novo proxy");
              std::lock_guard t(q.mu);
              q.url = std::move(url);
              return std::unique_ptr<ProxyServico>(new ProxyFalso(q));
            },
        .iniciarPainel = [this](servico&) { q.anotar("painel"); },
        .pastaDados = pasta,
        .remocao = remocao,
        .verificacoes = verificacoes,
        .resolvedor = resolvedor,
    });
  }

  /// A linked computer's service, started, once its "iniciou" heartbeat has gone out.
  void iniciarVinculado() {
    vincular();
    iniciar();
    esperarPassos("sinal iniciou", 1);
  }

  /// Makes the service and runs Execute on a thread of its own, until its timers exist.
  void iniciar() {
    criar();
    laco = std::thread([this] { retorno = s->Execute({"Tessora"}, eventos, saida); });
    q.esperar([&] { return q.disparos.size() == 2; });
  }

  // Hands a control on and waits until the loop has dealt with it.
  void controlar(uint32_t codigo, uint32_t tipo = 0, StatusServico ultimo = {}) {
    ASSERT_TRUE(eventos.entregar({codigo, tipo, ultimo}));
    if (codigo != controleParar && codigo != controleDesligar) eventos.esperarOcioso();
  }
  void terminar(uint32_t codigo = controleParar) {
    ASSERT_TRUE(eventos.entregar({codigo, 0, {}}));
    laco.join();
    s.reset();
  }
  /// Waits for the tasks of a service that was only made (criar).
  void esperarTarefas() { s.reset(); }
  // Holds heartbeats and fires the 300 s timer: returns with that heartbeat in flight, held.
  void prenderSinalEmCurso() {
    {
      std::lock_guard t(q.mu);
      q.travarSinais = true;
    }
    disparar(300);
    q.esperar([&] { return q.sinaisEmCurso == 1; });
  }

  void disparar(long segundos) {
    std::function<void()> f;
    {
      std::lock_guard t(q.mu);
      f = q.disparos.at(segundos);
    }
    f();
  }
  void esperarPassos(std::string_view prefixo, size_t n) {
    q.esperar([&] { return q.contar(prefixo) >= n; });
  }
  std::vector<std::string> roteiro() {
    std::lock_guard t(q.mu);
    return q.roteiro;
  }
  size_t contar(std::string_view prefixo) {
    std::lock_guard t(q.mu);
    return q.contar(prefixo);
  }
  bool marcadorExiste() { return std::filesystem::exists(pasta + "/atualizando.flag"); }
  /// The arguments of the last run of a program.
  std::vector<std::string> argumentosDe(const std::string& programa) const {
    std::vector<std::string> argumentos;
    for (const auto& c : executor.chamadas()) {
      if (c.programa == programa) argumentos = c.argumentos;
    }
    return argumentos;
  }

  Quadro q;
  PastaTemporaria temporaria{"tessora-servico"};
  std::string raiz;
  std::string pasta;
  std::string arquivo = pasta + "/estado.json";  // the state file; a test may move it
  ArmazemEstado estado{[this] { return arquivo; }};
  ImposicaoFalsa imposicao{q};
  Imposicao* outraImposicao = nullptr;  // set before iniciar: the passes run on it instead
  RemocaoFalsa remocao{q};
  VerificacoesFalsas verificacoes;
  ResolvedorFalso resolvedor{q};
  APIFalsa api{q};
  ExecutorFalso executor;
  TemporizadoresFalsos temporizadores{q};
  RelogioFalso relogio;
  SaidaFalsa saida{q};
  FonteEventos eventos;
  std::unique_ptr<servico> s;
  RetornoExecute retorno{true, 99};
  std::thread laco;
};

}  // namespace tessora::teste

// A probe of the Wine harness: a service's configuration as the service manager hands it out
// through QueryServiceConfig and QueryServiceConfig2, one "name=value" line each, in UTF-8:
//
//   config-servico NOME
//
//   tipo=0x10
//   inicio=2
//   controle_erro=1
//   linha="C:\Program Files\Tessora\tessora.exe" servico
//   conta=LocalSystem
//   exibicao=Tessora
//   descricao=...
//   inicio_atrasado=1          (or "falhou <error>" when the manager does not answer it)
//   recuperacao=86400 1:5000 1:10000 1:30000   (reset period, then type:delay of each action)
//   recuperacao_sem_queda=1    (the actions also for stops with an error; or "falhou <error>")
//
// Exit status 0, or 1 with the Win32 error on standard error when the service cannot be read.
#include <cstdio>
#include <string>
#include <vector>

#include "sonda_servico.h"

namespace {

using tessora::sonda::falha;

std::string utf8(const wchar_t* w) {
  return w == nullptr ? std::string() : tessora::win32::estreito(w);
}

void linha(const char* nome, const std::string& valor) {
  std::printf("%s=%s\n", nome, valor.c_str());
}

// QueryServiceConfig2 into a buffer of the size the manager asks for; empty on failure, with the
// error in `erro`.
std::vector<BYTE> config2(SC_HANDLE s, DWORD nivel, DWORD& erro) {
  DWORD precisa = 0;
  QueryServiceConfig2W(s, nivel, nullptr, 0, &precisa);
  std::vector<BYTE> buf(precisa > 0 ? precisa : 64);
  if (!QueryServiceConfig2W(s, nivel, buf.data(), static_cast<DWORD>(buf.size()), &precisa)) {
    erro = GetLastError();
    return {};
  }
  erro = 0;
  return buf;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "uso: config-servico NOME\n");
    return 2;
  }
  const auto gerente = tessora::sonda::abrirGerente();
  if (!gerente) return falha("OpenSCManager", GetLastError());
  const auto s = tessora::sonda::abrirServico(gerente.get(), argv[1], SERVICE_QUERY_CONFIG);
  if (!s) return falha("OpenService", GetLastError());

  DWORD precisa = 0;
  QueryServiceConfigW(s.get(), nullptr, 0, &precisa);
  std::vector<BYTE> buf(precisa > 0 ? precisa : 64);
  auto* c = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buf.data());
  if (!QueryServiceConfigW(s.get(), c, static_cast<DWORD>(buf.size()), &precisa)) {
    return falha("QueryServiceConfig", GetLastError());
  }
  char numero[32];
  std::snprintf(numero, sizeof numero, "0x%lx", c->dwServiceType);
  linha("tipo", numero);
  linha("inicio", std::to_string(c->dwStartType));
  linha("controle_erro", std::to_string(c->dwErrorControl));
  linha("linha", utf8(c->lpBinaryPathName));
  linha("conta", utf8(c->lpServiceStartName));
  linha("exibicao", utf8(c->lpDisplayName));

  DWORD erro = 0;
  std::vector<BYTE> d = config2(s.get(), SERVICE_CONFIG_DESCRIPTION, erro);
  linha("descricao", d.empty()
                         ? "falhou " + std::to_string(erro)
                         : utf8(reinterpret_cast<SERVICE_DESCRIPTIONW*>(d.data())->lpDescription));

  std::vector<BYTE> a = config2(s.get(), SERVICE_CONFIG_DELAYED_AUTO_START_INFO, erro);
  linha("inicio_atrasado",
        a.empty()
            ? "falhou " + std::to_string(erro)
            : std::to_string(
                  reinterpret_cast<SERVICE_DELAYED_AUTO_START_INFO*>(a.data())->fDelayedAutostart));

  std::vector<BYTE> f = config2(s.get(), SERVICE_CONFIG_FAILURE_ACTIONS, erro);
  if (f.empty()) {
    linha("recuperacao", "falhou " + std::to_string(erro));
  } else {
    const auto* fa = reinterpret_cast<SERVICE_FAILURE_ACTIONSW*>(f.data());
    std::string texto = std::to_string(fa->dwResetPeriod);
    for (DWORD i = 0; i < fa->cActions; ++i) {
      texto += " " + std::to_string(static_cast<int>(fa->lpsaActions[i].Type)) + ":" +
               std::to_string(fa->lpsaActions[i].Delay);
    }
    linha("recuperacao", texto);
  }

  std::vector<BYTE> q = config2(s.get(), SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, erro);
  linha("recuperacao_sem_queda",
        q.empty() ? "falhou " + std::to_string(erro)
                  : std::to_string(reinterpret_cast<SERVICE_FAILURE_ACTIONS_FLAG*>(q.data())
                                       ->fFailureActionsOnNonCrashFailures));
  return 0;
}

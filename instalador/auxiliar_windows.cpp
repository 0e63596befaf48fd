// The setup's helper: what the setup script cannot say well in its own language, done with the
// Win32 calls themselves. The setup extracts it to its temporary folder and runs it hidden, one
// command per run. The registry names, the mode words, the update marker, the version and the
// account page come from config.h, where the agent takes them too: the registrations match what
// the agent later reads and removes.
//
//   auxiliar instalar EXE          the service (created or brought back to this configuration),
//                                  its description, ordinary automatic start and recovery
//                                  actions (also for stops with an error), the tray's Run value
//                                  and the Uninstall entry, all pointing at EXE
//   auxiliar parar-para-atualizar  a running service: the update marker in the service's data
//                                  folder, then stop and wait for STOPPED
//   auxiliar encerrar EXE          ends every process whose image is EXE (the tray companions)
//   auxiliar trocar NOVO EXE       EXE is kept as EXE.antigo and NOVO takes its name
//   auxiliar responde-dns          something answers DNS on 127.0.0.1:53 (within 30 s)
//   auxiliar confirmar EXE         the update took over: EXE.antigo is deleted (or at next boot)
//   auxiliar reverter EXE          the update did not: the service is stopped, EXE's processes
//                                  ended, and EXE.antigo put back as EXE
//   auxiliar iniciar               starts the service and waits for RUNNING
//   auxiliar na-sessao EXE [ARG]   starts EXE [ARG] in the logged-on user's session, as the user's
//                                  own unelevated shell would; not waited for, and not started at
//                                  all when there is no such shell (the Run value starts the tray
//                                  at the next logon)
//
// Exit status 0, or 1 with a message in Portuguese on standard output (the setup shows it).
// Warnings that leave the installation usable go to standard output too, prefixed "aviso: ".
#include <cwchar>
#include <exception>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "config.h"
#include "pasta_dados.h"
#include "pastas.h"
#include "servico_instalado_windows.h"
#include "win32.h"
// After windows.h, which it needs.
#include <tlhelp32.h>
#include <winsock2.h>

namespace {

namespace instalacao = tessora::instalacao;
using tessora::Erro;
using tessora::win32::estreito;
using tessora::win32::Handle;
using tessora::win32::HandleChave;
using tessora::win32::HandleServico;
using tessora::win32::largo;
using tessora::win32::ProcessoCriado;
using tessora::win32::textoErro;

// How long a start may take.
constexpr DWORD limiteInicioMs = 60'000;

// userenv.dll is not one of the libraries the loader always takes from the system folder, and the
// helper runs from the setup's temporary folder, where the user can write: it is loaded here, from
// the system folder only, rather than imported.
using FnCriarAmbiente = BOOL(WINAPI*)(void**, HANDLE, BOOL);
using FnDestruirAmbiente = BOOL(WINAPI*)(void*);

struct FuncoesAmbiente {
  FnCriarAmbiente criar = nullptr;
  FnDestruirAmbiente destruir = nullptr;
};

template <class F>
F funcao(HMODULE modulo, const char* nome) {
  // The documented way from GetProcAddress's generic pointer to the function's own type.
  return reinterpret_cast<F>(reinterpret_cast<void (*)()>(GetProcAddress(modulo, nome)));
}

// Loaded once and kept for the process's short life.
const FuncoesAmbiente& funcoesAmbiente() {
  static const FuncoesAmbiente f = [] {
    FuncoesAmbiente r;
    HMODULE m = LoadLibraryExW(L"userenv.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (m == nullptr) return r;
    r.criar = funcao<FnCriarAmbiente>(m, "CreateEnvironmentBlock");
    r.destruir = funcao<FnDestruirAmbiente>(m, "DestroyEnvironmentBlock");
    if (r.criar == nullptr || r.destruir == nullptr) r = {};
    return r;
  }();
  return f;
}

struct LiberarAmbiente {
  void operator()(void* p) const { funcoesAmbiente().destruir(p); }
};
using Ambiente = std::unique_ptr<void, LiberarAmbiente>;

// A failure: the message the setup shows, in the user's language, with the system's text.
struct Falha {
  std::string msg;
};

Falha falhaWin32(std::string_view oque, DWORD codigo) {
  return Falha{std::string(oque) + " (" + std::to_string(codigo) + ": " + textoErro(codigo) + ")"};
}

// One line on standard output, in the ANSI code page, which is how the setup reads it.
void escreverLinha(std::string_view utf8) {
  const std::wstring w = largo(std::string(utf8) + "\r\n");
  const int n = WideCharToMultiByte(CP_ACP, 0, w.data(), static_cast<int>(w.size()), nullptr, 0,
                                    nullptr, nullptr);
  if (n <= 0) return;
  std::string ansi(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_ACP, 0, w.data(), static_cast<int>(w.size()), ansi.data(), n, nullptr,
                      nullptr);
  DWORD escritos = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), ansi.data(), static_cast<DWORD>(ansi.size()),
            &escritos, nullptr);
}

void aviso(std::string_view texto) {
  escreverLinha("aviso: " + std::string(texto));
}

std::wstring nomeServicoW() {
  return largo(tessora::nomeServico);
}

std::wstring entreAspas(const std::wstring& caminho) {
  return L"\"" + caminho + L"\"";
}

// The command line that starts the executable in one of its modes.
std::wstring comPalavra(const std::wstring& exe, std::string_view palavra) {
  return entreAspas(exe) + L" " + largo(palavra);
}

// ---- Registry -------------------------------------------------------------------------------

bool escreverValor(HKEY chave, const wchar_t* nome, DWORD tipo, const void* dados, DWORD bytes,
                   Falha& f) {
  const LSTATUS r = RegSetValueExW(chave, nome, 0, tipo, static_cast<const BYTE*>(dados), bytes);
  if (r == ERROR_SUCCESS) return true;
  f = falhaWin32("não consegui gravar " + estreito(nome) + " no registro", static_cast<DWORD>(r));
  return false;
}

bool escreverTexto(HKEY chave, const wchar_t* nome, const std::wstring& valor, Falha& f) {
  return escreverValor(chave, nome, REG_SZ, valor.c_str(),
                       static_cast<DWORD>((valor.size() + 1) * sizeof(wchar_t)), f);
}

bool escreverNumero(HKEY chave, const wchar_t* nome, DWORD valor, Falha& f) {
  return escreverValor(chave, nome, REG_DWORD, &valor, sizeof valor, f);
}

bool abrirChave(std::string_view caminho, HandleChave& chave, Falha& f) {
  HKEY h = nullptr;
  // The native view: this program is 64-bit, like the agent that later deletes these entries.
  const LSTATUS r = RegCreateKeyExW(HKEY_LOCAL_MACHINE, largo(caminho).c_str(), 0, nullptr, 0,
                                    KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, &h, nullptr);
  if (r != ERROR_SUCCESS) {
    f = falhaWin32("não consegui abrir HKLM\\" + std::string(caminho), static_cast<DWORD>(r));
    return false;
  }
  chave.reset(h);
  return true;
}

// The tray's start-up value and the entry in the list of installed programs.
bool registrar(const std::wstring& exe, Falha& f) {
  const std::wstring pasta = exe.substr(0, exe.find_last_of(L'\\'));
  HandleChave run;
  if (!abrirChave(tessora::chaveExecutar, run, f)) return false;
  if (!escreverTexto(run.get(), largo(tessora::valorBandeja).c_str(),
                     comPalavra(exe, tessora::palavraBandeja), f)) {
    return false;
  }

  // The program folder holds the executable only.
  WIN32_FILE_ATTRIBUTE_DATA atributos{};
  DWORD kb = 0;
  if (GetFileAttributesExW(exe.c_str(), GetFileExInfoStandard, &atributos)) {
    const ULONGLONG bytes =
        (static_cast<ULONGLONG>(atributos.nFileSizeHigh) << 32) | atributos.nFileSizeLow;
    kb = static_cast<DWORD>((bytes + 1023) / 1024);
  }
  HandleChave des;
  if (!abrirChave(tessora::chaveDesinstalacao, des, f)) return false;
  const struct {
    const wchar_t* nome;
    std::wstring valor;
  } textos[] = {
      {L"DisplayName", L"Tessora"},
      {L"DisplayIcon", exe + L",0"},
      {L"DisplayVersion", largo(tessora::versaoAgente)},
      {L"Publisher", L"Tessora"},
      {L"InstallLocation", pasta},
      {L"URLInfoAbout", largo(tessora::urlConta)},
      // Removing the program from Windows' list opens the panel's uninstall page: the PIN rule
      // holds there too.
      {L"UninstallString", comPalavra(exe, tessora::palavraDesinstalar)},
  };
  for (const auto& t : textos) {
    if (!escreverTexto(des.get(), t.nome, t.valor, f)) return false;
  }
  return escreverNumero(des.get(), L"EstimatedSize", kb, f) &&
         escreverNumero(des.get(), L"NoModify", 1, f) &&
         escreverNumero(des.get(), L"NoRepair", 1, f);
}

// ---- Service --------------------------------------------------------------------------------

bool abrirGerente(HandleServico& gerente, Falha& f) {
  gerente.reset(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  if (!gerente) {
    f = falhaWin32("não consegui falar com o gerenciador de serviços", GetLastError());
    return false;
  }
  return true;
}

// The service, or null with ERROR_SERVICE_DOES_NOT_EXIST in `codigo` when it is not installed.
HandleServico abrirServico(SC_HANDLE gerente, DWORD acesso, DWORD& codigo) {
  HandleServico s(OpenServiceW(gerente, nomeServicoW().c_str(), acesso));
  codigo = s ? ERROR_SUCCESS : GetLastError();
  return s;
}

// Creates the service, or brings an existing one back to exactly this configuration (an earlier
// version, or one that an unfinished uninstall left disabled).
bool instalarServico(const std::wstring& exe, Falha& f) {
  HandleServico gerente;
  if (!abrirGerente(gerente, f)) return false;
  const std::wstring linha = comPalavra(exe, tessora::palavraServico);
  const std::wstring nome = nomeServicoW();
  HandleServico s(CreateServiceW(gerente.get(), nome.c_str(), nome.c_str(), SERVICE_ALL_ACCESS,
                                 SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START,
                                 SERVICE_ERROR_NORMAL, linha.c_str(), nullptr, nullptr, nullptr,
                                 L"LocalSystem", nullptr));
  if (!s) {
    const DWORD codigo = GetLastError();
    if (codigo == ERROR_SERVICE_MARKED_FOR_DELETE) {
      f = Falha{
          "o serviço Tessora anterior ainda está sendo removido: reinicie o computador e "
          "execute a instalação de novo"};
      return false;
    }
    if (codigo != ERROR_SERVICE_EXISTS) {
      f = falhaWin32("não consegui criar o serviço Tessora", codigo);
      return false;
    }
    DWORD aberto = 0;
    s = abrirServico(gerente.get(), SERVICE_ALL_ACCESS, aberto);
    if (!s) {
      f = falhaWin32("não consegui abrir o serviço Tessora", aberto);
      return false;
    }
    if (!ChangeServiceConfigW(s.get(), SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START,
                              SERVICE_ERROR_NORMAL, linha.c_str(), nullptr, nullptr, nullptr,
                              L"LocalSystem", nullptr, nome.c_str())) {
      f = falhaWin32("não consegui configurar o serviço Tessora", GetLastError());
      return false;
    }
  }
  instalacao::ServicoWindows servico(s.get());
  for (const std::string& texto : instalacao::configurarExtras(servico))
    aviso(texto);
  return true;
}

// Waits until the service reports `alvo`, or the time runs out, or it reports STOPPED while a
// start was awaited.
bool esperarEstado(SC_HANDLE s, DWORD alvo, DWORD limiteMs, DWORD& ultimo) {
  const ULONGLONG inicio = GetTickCount64();
  for (;;) {
    SERVICE_STATUS_PROCESS st{};
    DWORD n = 0;
    if (!QueryServiceStatusEx(s, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&st), sizeof st,
                              &n)) {
      return false;
    }
    ultimo = st.dwCurrentState;
    if (st.dwCurrentState == alvo) return true;
    if (alvo == SERVICE_RUNNING && st.dwCurrentState == SERVICE_STOPPED &&
        GetTickCount64() - inicio > 1'000) {
      return false;
    }
    if (GetTickCount64() - inicio > limiteMs) return false;
    Sleep(250);
  }
}

// The folder the service itself sees as %ProgramData%\Tessora. The service manager builds its
// services' environment from the system's own variables, which is what an environment block
// made without a user token holds. Under Wine the two differ from a console's
// (C:\users\Public instead of C:\ProgramData); on Windows all of them are C:\ProgramData.
std::string pastaDadosDoServico() {
  void* bloco = nullptr;
  const FuncoesAmbiente& fa = funcoesAmbiente();
  if (fa.criar != nullptr && fa.criar(&bloco, nullptr, FALSE) && bloco != nullptr) {
    Ambiente ambiente(bloco);
    for (const wchar_t* v = static_cast<const wchar_t*>(bloco); *v != L'\0';
         v += std::wcslen(v) + 1) {
      const std::wstring_view item(v);
      constexpr std::wstring_view chave = L"ProgramData=";
      if (item.size() > chave.size() &&
          CompareStringOrdinal(item.data(), static_cast<int>(chave.size()), chave.data(),
                               static_cast<int>(chave.size()), TRUE) == CSTR_EQUAL) {
        // PastaDados() reads this process's variable: point it where the service looks.
        SetEnvironmentVariableW(L"ProgramData", std::wstring(item.substr(chave.size())).c_str());
        break;
      }
    }
  }
  return tessora::PastaDados();
}

bool pararParaAtualizar(Falha& f) {
  HandleServico gerente;
  if (!abrirGerente(gerente, f)) return false;
  DWORD codigo = 0;
  HandleServico s = abrirServico(gerente.get(), SERVICE_QUERY_STATUS | SERVICE_STOP, codigo);
  if (!s) {
    if (codigo == ERROR_SERVICE_DOES_NOT_EXIST) return true;
    f = falhaWin32("não consegui abrir o serviço Tessora", codigo);
    return false;
  }
  // The marker's folder is locked down by the service's own code first: the setup may be the
  // first to make it, and must not make it where a user's junction leads nor leave it theirs.
  const std::string pasta = pastaDadosDoServico();
  for (const std::string& nota : tessora::trancarPastaDados(
           tessora::sistemaPastas(), pasta, "movida-" + std::to_string(GetTickCount64())))
    aviso(nota);
  instalacao::ServicoWindows servico(s.get());
  std::vector<std::string> avisos;
  const Erro erro = instalacao::pararParaAtualizar(
      servico, tessora::juntarCaminhoWindows(pasta, tessora::nomeMarcadorAtualizacao), avisos);
  for (const std::string& texto : avisos)
    aviso(texto);
  if (!erro.ok()) {
    f = Falha{erro.texto()};
    return false;
  }
  return true;
}

bool iniciarServico(Falha& f) {
  HandleServico gerente;
  if (!abrirGerente(gerente, f)) return false;
  DWORD codigo = 0;
  HandleServico s = abrirServico(gerente.get(), SERVICE_QUERY_STATUS | SERVICE_START, codigo);
  if (!s) {
    f = falhaWin32("não consegui abrir o serviço Tessora", codigo);
    return false;
  }
  if (!StartServiceW(s.get(), 0, nullptr)) {
    const DWORD erro = GetLastError();
    if (erro != ERROR_SERVICE_ALREADY_RUNNING) {
      f = falhaWin32("não consegui iniciar o serviço Tessora", erro);
      return false;
    }
  }
  DWORD ultimo = 0;
  if (!esperarEstado(s.get(), SERVICE_RUNNING, limiteInicioMs, ultimo)) {
    f = Falha{"o serviço Tessora não entrou em execução (estado " + std::to_string(ultimo) + ")"};
    return false;
  }
  return true;
}

// ---- Processes ------------------------------------------------------------------------------

bool mesmoCaminho(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// Ends the processes running this very file (the tray companions, in every session), so that it
// can be replaced. Processes of the same name elsewhere are left alone.
bool encerrar(const std::wstring& exe, Falha& f) {
  wchar_t cheio[MAX_PATH * 2];
  const DWORD n =
      GetFullPathNameW(exe.c_str(), static_cast<DWORD>(std::size(cheio)), cheio, nullptr);
  const std::wstring alvo = n > 0 && n < std::size(cheio) ? std::wstring(cheio, n) : exe;
  const std::wstring nome = alvo.substr(alvo.find_last_of(L'\\') + 1);

  Handle foto(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!foto.valido()) {
    f = falhaWin32("não consegui listar os processos", GetLastError());
    return false;
  }
  PROCESSENTRY32W p{};
  p.dwSize = sizeof p;
  std::vector<Handle> encerrados;
  for (BOOL tem = Process32FirstW(foto.get(), &p); tem; tem = Process32NextW(foto.get(), &p)) {
    if (p.th32ProcessID == GetCurrentProcessId() || !mesmoCaminho(p.szExeFile, nome)) continue;
    Handle h(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE,
                         p.th32ProcessID));
    if (!h.valido()) continue;
    wchar_t imagem[MAX_PATH * 2];
    DWORD tam = static_cast<DWORD>(std::size(imagem));
    if (!QueryFullProcessImageNameW(h.get(), 0, imagem, &tam) ||
        !mesmoCaminho(std::wstring(imagem, tam), alvo)) {
      continue;
    }
    if (TerminateProcess(h.get(), 1)) encerrados.push_back(std::move(h));
  }
  for (const Handle& h : encerrados)
    WaitForSingleObject(h.get(), 10'000);
  escreverLinha("processos encerrados: " + std::to_string(encerrados.size()));
  return true;
}

// The file the old executable is kept under during an update, beside it.
std::wstring antigoDe(const std::wstring& exe) {
  return exe + L".antigo";
}

// NOVO takes EXE's place, and EXE is kept as EXE.antigo until the new one has shown that it
// protects the computer (`confirmar`) or is put back (`reverter`). A running image can be renamed:
// the tray of another user's session, which this setup could not end, keeps running from the old
// file under its new name, and the new file takes the name.
bool trocar(const std::wstring& novo, const std::wstring& exe, Falha& f) {
  const std::wstring antigo = antigoDe(exe);
  const bool existe = GetFileAttributesW(exe.c_str()) != INVALID_FILE_ATTRIBUTES;  // an update
  if (existe && !MoveFileExW(exe.c_str(), antigo.c_str(),
                             MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    f = falhaWin32("não consegui guardar a versão anterior de " + estreito(exe), GetLastError());
    return false;
  }
  if (!MoveFileExW(novo.c_str(), exe.c_str(), MOVEFILE_WRITE_THROUGH)) {
    const DWORD erro = GetLastError();
    if (existe) MoveFileExW(antigo.c_str(), exe.c_str(), MOVEFILE_WRITE_THROUGH);
    f = falhaWin32("não consegui substituir " + estreito(exe), erro);
    return false;
  }
  return true;
}

// The new version protects the computer: the old file goes, now or, while a process of another
// session still runs from it, at the next boot.
bool confirmar(const std::wstring& exe, Falha&) {
  const std::wstring antigo = antigoDe(exe);
  if (GetFileAttributesW(antigo.c_str()) == INVALID_FILE_ATTRIBUTES) return true;
  if (DeleteFileW(antigo.c_str())) return true;
  if (!MoveFileExW(antigo.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT)) {
    aviso("não consegui apagar " + estreito(antigo) + " (" + std::to_string(GetLastError()) + ")");
  } else {
    escreverLinha(estreito(antigo) + " será apagado no próximo início do Windows");
  }
  return true;
}

// The new version did not take over: stop whatever of it runs, and put the old file back. The
// caller then starts the service and the tray again.
bool reverter(const std::wstring& exe, Falha& f) {
  const std::wstring antigo = antigoDe(exe);
  if (GetFileAttributesW(antigo.c_str()) == INVALID_FILE_ATTRIBUTES) return true;
  HandleServico gerente;
  if (abrirGerente(gerente, f)) {
    DWORD codigo = 0;
    HandleServico s = abrirServico(gerente.get(), SERVICE_QUERY_STATUS | SERVICE_STOP, codigo);
    if (s) {
      SERVICE_STATUS st{};
      ControlService(s.get(), SERVICE_CONTROL_STOP, &st);
      DWORD ultimo = 0;
      esperarEstado(s.get(), SERVICE_STOPPED, limiteInicioMs, ultimo);
    }
  }
  std::ignore = encerrar(exe, f);
  // The new file is not kept: a copy that failed to start is of no use, and one of the old
  // version's processes may not be able to replace it later.
  if (!MoveFileExW(antigo.c_str(), exe.c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    f = falhaWin32("não consegui recolocar a versão anterior de " + estreito(exe), GetLastError());
    return false;
  }
  escreverLinha("versão anterior recolocada");
  return true;
}

// Whether something answers DNS on 127.0.0.1:53 within `limiteMs`: one query for the root's NS
// records, sent again every 2 s. Any answer with the query's identifier counts, SERVFAIL too:
// what matters is that the service's proxy is there to answer.
bool respondeDNS(Falha& f) {
  constexpr ULONGLONG limiteMs = 30'000;
  WSADATA wsa{};
  if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) {
    f = Falha{"não consegui iniciar o Winsock"};
    return false;
  }
  const SOCKET sock = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  bool respondeu = false;
  if (sock != INVALID_SOCKET) {
    DWORD espera = 2'000;
    setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&espera),
               sizeof espera);
    sockaddr_in destino{};
    destino.sin_family = AF_INET;
    destino.sin_port = htons(53);
    destino.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const unsigned char pergunta[] = {0x54, 0x53, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,
                                      0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x01};
    const ULONGLONG inicio = GetTickCount64();
    while (!respondeu && GetTickCount64() - inicio < limiteMs) {
      if (sendto(sock, reinterpret_cast<const char*>(pergunta), sizeof pergunta, 0,
                 reinterpret_cast<const sockaddr*>(&destino), sizeof destino) == SOCKET_ERROR) {
        Sleep(1'000);
        continue;
      }
      char resposta[512];
      const int n = recv(sock, resposta, sizeof resposta, 0);
      respondeu = n >= 12 && static_cast<unsigned char>(resposta[0]) == pergunta[0] &&
                  static_cast<unsigned char>(resposta[1]) == pergunta[1];
      if (n == SOCKET_ERROR) Sleep(500);
    }
    closesocket(sock);
  }
  WSACleanup();
  if (!respondeu) f = Falha{"o serviço Tessora não respondeu ao DNS em 127.0.0.1:53"};
  return respondeu;
}
// The token of the user's shell (Explorer), so that what the setup starts for the user runs as
// the user would have started it: in the user's session, without the setup's elevation. Nothing
// when there is no shell, when it runs in another session than the setup's, or when it is itself
// elevated (UAC off, or a shell started as administrator): the setup's rights must never reach a
// program the user then drives.
Handle tokenDoUsuario(std::string& porque) {
  HWND shell = GetShellWindow();
  if (shell == nullptr) {
    porque = "nenhuma janela do shell";
    return Handle();
  }
  DWORD pid = 0;
  GetWindowThreadProcessId(shell, &pid);
  DWORD sessaoShell = 0;
  DWORD sessaoPropria = 0;
  if (pid == 0 || !ProcessIdToSessionId(pid, &sessaoShell) ||
      !ProcessIdToSessionId(GetCurrentProcessId(), &sessaoPropria) ||
      sessaoShell != sessaoPropria) {
    porque = "o shell está em outra sessão";
    return Handle();
  }
  Handle processo(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!processo.valido()) {
    porque = "o processo do shell não abriu";
    return Handle();
  }
  HANDLE t = nullptr;
  if (!OpenProcessToken(processo.get(), TOKEN_DUPLICATE | TOKEN_QUERY, &t)) {
    porque = "o token do shell não abriu";
    return Handle();
  }
  Handle token(t);
  TOKEN_ELEVATION elevacao{};
  DWORD tamanho = 0;
  if (!GetTokenInformation(token.get(), TokenElevation, &elevacao, sizeof elevacao, &tamanho) ||
      elevacao.TokenIsElevated != 0) {
    porque = "o shell roda elevado";
    return Handle();
  }
  HANDLE primario = nullptr;
  if (!DuplicateTokenEx(token.get(),
                        TOKEN_QUERY | TOKEN_ASSIGN_PRIMARY | TOKEN_DUPLICATE |
                            TOKEN_ADJUST_DEFAULT | TOKEN_ADJUST_SESSIONID,
                        nullptr, SecurityImpersonation, TokenPrimary, &primario)) {
    porque = "o token do shell não duplicou";
    return Handle();
  }
  return Handle(primario);
}

// Starts the program only with the user's own shell token. Without one nothing is started: a
// silent install by a management tool, or one made while no user is logged on, leaves the tray
// to the Run value at the next logon, and the panel to the user. That is never a failure of the
// install.
bool naSessao(const std::wstring& exe, const std::wstring& argumento, Falha& /*f*/) {
  std::wstring linha = entreAspas(exe);
  if (!argumento.empty()) linha += L" " + argumento;
  const std::wstring pasta = exe.substr(0, exe.find_last_of(L'\\'));
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};

  std::string porque;
  Handle token = tokenDoUsuario(porque);
  if (!token.valido()) {
    aviso(porque + ": " + estreito(linha) + " fica para o próximo logon");
    return true;
  }
  const FuncoesAmbiente& fa = funcoesAmbiente();
  void* bloco = nullptr;
  Ambiente ambiente;
  if (fa.criar != nullptr && fa.criar(&bloco, token.get(), FALSE)) ambiente.reset(bloco);
  if (CreateProcessWithTokenW(token.get(), 0, exe.c_str(), linha.data(), CREATE_UNICODE_ENVIRONMENT,
                              ambiente.get(), pasta.c_str(), &si, &pi)) {
    const ProcessoCriado criado(pi);  // not waited for: only closed
    return true;
  }
  aviso("o início como usuário falhou (" + std::to_string(GetLastError()) +
        "): " + estreito(linha) + " fica para o próximo logon");
  return true;
}

int executar(const std::vector<std::wstring>& a) {
  Falha f;
  bool ok = false;
  if (a.size() == 2 && a[0] == L"instalar") {
    ok = instalarServico(a[1], f) && registrar(a[1], f);
  } else if (a.size() == 1 && a[0] == L"parar-para-atualizar") {
    ok = pararParaAtualizar(f);
  } else if (a.size() == 2 && a[0] == L"encerrar") {
    ok = encerrar(a[1], f);
  } else if (a.size() == 3 && a[0] == L"trocar") {
    ok = trocar(a[1], a[2], f);
  } else if (a.size() == 2 && a[0] == L"confirmar") {
    ok = confirmar(a[1], f);
  } else if (a.size() == 2 && a[0] == L"reverter") {
    ok = reverter(a[1], f);
  } else if (a.size() == 1 && a[0] == L"responde-dns") {
    ok = respondeDNS(f);
  } else if (a.size() == 1 && a[0] == L"iniciar") {
    ok = iniciarServico(f);
  } else if ((a.size() == 2 || a.size() == 3) && a[0] == L"na-sessao") {
    ok = naSessao(a[1], a.size() == 3 ? a[2] : std::wstring(), f);
  } else {
    f = Falha{
        "uso: auxiliar instalar|parar-para-atualizar|encerrar|trocar|confirmar|reverter|"
        "responde-dns|iniciar|na-sessao"};
  }
  if (!ok) escreverLinha(f.msg);
  return ok ? 0 : 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  // Every library loaded from here on comes from the system folder, never from the temporary
  // folder the helper runs in.
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
  try {
    std::vector<std::wstring> argumentos;
    for (int i = 1; i < argc; ++i)
      argumentos.emplace_back(argv[i]);
    return executar(argumentos);
  } catch (const std::exception& e) {
    escreverLinha(std::string("erro interno: ") + e.what());
    return 1;
  }
}

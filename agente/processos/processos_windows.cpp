// The Win32 side of running programs: the hidden runner that waits, and the starter that does not.
#include <memory>
#include <optional>

#include "processos.h"
#include "win32.h"

namespace tessora {

namespace {

using win32::erroWin32;
using win32::estreito;
using win32::Handle;
using win32::largo;
using win32::pastaDoWindows;

bool ehArquivo(const std::wstring& caminho) {
  const DWORD atributos = GetFileAttributesW(caminho.c_str());
  return atributos != INVALID_FILE_ATTRIBUTES && (atributos & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool terminaCom(const std::wstring& texto, const std::wstring& fim) {
  if (texto.size() < fim.size()) return false;
  return CompareStringOrdinal(texto.data() + (texto.size() - fim.size()),
                              static_cast<int>(fim.size()), fim.data(),
                              static_cast<int>(fim.size()), TRUE) == CSTR_EQUAL;
}

// Every program this agent runs is part of Windows: netsh, ipconfig, icacls, cmd and rundll32 in
// the system folder, explorer in the Windows folder. They are taken from there by absolute path,
// never along the PATH, which a standard user's setting or a writable folder could put first.
std::optional<std::wstring> resolverPrograma(const std::wstring& nome) {
  if (nome.empty() || nome.find_first_of(L"\\/:") != std::wstring::npos) return std::nullopt;
  const std::wstring arquivo = nome.find(L'.') == std::wstring::npos ? nome + L".exe" : nome;
  for (const std::wstring& pasta :
       {pastaDoWindows(GetSystemDirectoryW), pastaDoWindows(GetWindowsDirectoryW)}) {
    if (pasta.empty()) continue;
    std::wstring caminho = pasta;
    if (caminho.back() != L'\\') caminho += L'\\';
    caminho += arquivo;
    if (ehArquivo(caminho)) return caminho;
  }
  return std::nullopt;
}

// Batch files run through cmd.exe, which reads the command line by rules of its own: an argument
// quoted for a program could still run commands there. Nothing this program runs is a batch file.
bool ehLote(const std::wstring& caminho) {
  return terminaCom(caminho, L".bat") || terminaCom(caminho, L".cmd");
}

}  // namespace

Resultado<std::wstring> localizarPrograma(const std::string& programa) {
  std::optional<std::wstring> caminho = resolverPrograma(largo(programa));
  if (!caminho) return Erro(programa + ": not found in the system folder");
  if (ehLote(*caminho)) return Erro(programa + ": " + estreito(*caminho) + " is a batch file");
  return std::move(*caminho);
}

namespace {

// The thread attribute list of a start-up information, freed with it.
class ListaAtributos {
 public:
  Erro iniciar(DWORD quantos) {
    SIZE_T tamanho = 0;
    InitializeProcThreadAttributeList(nullptr, quantos, 0, &tamanho);
    memoria_ = std::make_unique<unsigned char[]>(tamanho);
    auto* lista = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(memoria_.get());
    if (!InitializeProcThreadAttributeList(lista, quantos, 0, &tamanho)) {
      memoria_.reset();
      return erroWin32("InitializeProcThreadAttributeList", GetLastError());
    }
    lista_ = lista;
    return Erro();
  }
  ListaAtributos() = default;
  ListaAtributos(const ListaAtributos&) = delete;
  ListaAtributos& operator=(const ListaAtributos&) = delete;
  ~ListaAtributos() {
    if (lista_ != nullptr) DeleteProcThreadAttributeList(lista_);
  }
  LPPROC_THREAD_ATTRIBUTE_LIST get() const { return lista_; }

 private:
  std::unique_ptr<unsigned char[]> memoria_;
  LPPROC_THREAD_ATTRIBUTE_LIST lista_ = nullptr;
};

class ExecutorSistema final : public ExecutorComandos {
 public:
  Erro executarOculto(const std::string& programa,
                      const std::vector<std::string>& argumentos) override {
    Resultado<std::wstring> caminho = localizarPrograma(programa);
    if (!caminho.ok()) return caminho.erro();
    std::wstring linha = largo(linhaDeComando(programa, argumentos));

    // The child's standard handles: the null device, the only handle it inherits.
    SECURITY_ATTRIBUTES herdavel{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    Handle nulo(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, &herdavel, OPEN_EXISTING, 0,
                            nullptr));
    if (!nulo.valido()) return erroWin32("open NUL", GetLastError());
    ListaAtributos atributos;
    if (Erro e = atributos.iniciar(1); !e.ok()) return e;
    HANDLE herdados[] = {nulo.get()};
    if (!UpdateProcThreadAttribute(atributos.get(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, herdados,
                                   sizeof herdados, nullptr, nullptr)) {
      return erroWin32("UpdateProcThreadAttribute", GetLastError());
    }

    STARTUPINFOEXW inicio{};
    inicio.StartupInfo.cb = sizeof inicio;
    inicio.StartupInfo.dwFlags = STARTF_USESHOWWINDOW | STARTF_USESTDHANDLES;
    inicio.StartupInfo.wShowWindow = SW_HIDE;
    inicio.StartupInfo.hStdInput = nulo.get();
    inicio.StartupInfo.hStdOutput = nulo.get();
    inicio.StartupInfo.hStdError = nulo.get();
    inicio.lpAttributeList = atributos.get();
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(caminho->c_str(), linha.data(), nullptr, nullptr, TRUE,
                        CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr,
                        &inicio.StartupInfo, &info)) {
      return erroWin32("start " + programa, GetLastError());
    }
    const win32::ProcessoCriado criado(info);
    nulo = Handle();

    if (WaitForSingleObject(criado.processo.get(), INFINITE) != WAIT_OBJECT_0) {
      return erroWin32("wait for " + programa, GetLastError());
    }
    DWORD status = 0;
    if (!GetExitCodeProcess(criado.processo.get(), &status)) {
      return erroWin32("exit status of " + programa, GetLastError());
    }
    if (status != 0) return Erro(programa + " ended with exit status " + std::to_string(status));
    return Erro();
  }
};

class IniciadorSistema final : public IniciadorProcessos {
 public:
  Erro iniciar(const std::string& programa, const std::vector<std::string>& argumentos) override {
    Resultado<std::wstring> caminho = localizarPrograma(programa);
    if (!caminho.ok()) return caminho.erro();
    std::wstring linha = largo(linhaDeComando(programa, argumentos));
    STARTUPINFOW inicio{};
    inicio.cb = sizeof inicio;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(caminho->c_str(), linha.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &inicio, &info)) {
      return erroWin32("start " + programa, GetLastError());
    }
    const win32::ProcessoCriado criado(info);  // not waited for: only closed
    return Erro();
  }
};

}  // namespace

ExecutorComandos& executorSistema() {
  static ExecutorSistema executor;
  return executor;
}

IniciadorProcessos& iniciadorSistema() {
  static IniciadorSistema iniciador;
  return iniciador;
}

void AbrirURL(const std::string& url) {
  AbrirURL(iniciadorSistema(), url);
}

}  // namespace tessora

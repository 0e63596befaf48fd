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

std::wstring variavel(const wchar_t* nome) {
  DWORD n = GetEnvironmentVariableW(nome, nullptr, 0);
  if (n == 0) return {};
  std::wstring valor(n, L'\0');
  n = GetEnvironmentVariableW(nome, valor.data(), n);
  valor.resize(n);
  return valor;
}

std::vector<std::wstring> separar(const std::wstring& lista) {
  std::vector<std::wstring> partes;
  size_t i = 0;
  while (i <= lista.size()) {
    size_t fim = lista.find(L';', i);
    if (fim == std::wstring::npos) fim = lista.size();
    std::wstring parte = lista.substr(i, fim - i);
    // PATH entries may be quoted as a whole.
    if (parte.size() >= 2 && parte.front() == L'"' && parte.back() == L'"') {
      parte = parte.substr(1, parte.size() - 2);
    }
    if (!parte.empty()) partes.push_back(std::move(parte));
    i = fim + 1;
  }
  return partes;
}

bool absoluto(const std::wstring& caminho) {
  const bool drive =
      caminho.size() >= 3 && caminho[1] == L':' && (caminho[2] == L'\\' || caminho[2] == L'/');
  const bool unc = caminho.size() >= 2 && (caminho[0] == L'\\' || caminho[0] == L'/') &&
                   (caminho[1] == L'\\' || caminho[1] == L'/');
  return drive || unc;
}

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

// Finds a program the way a bare name is found on Windows, along the PATH with the extensions of
// PATHEXT, but only in absolute folders of the PATH: the current folder (and any folder given
// relative to it) is never searched, so a program dropped there cannot stand in for a system one.
std::optional<std::wstring> resolverPrograma(const std::wstring& nome) {
  if (nome.empty() || nome.find_first_of(L"\\/:") != std::wstring::npos) return std::nullopt;
  std::wstring pathext = variavel(L"PATHEXT");
  std::vector<std::wstring> extensoes = separar(pathext.empty() ? L".COM;.EXE;.BAT;.CMD" : pathext);
  const bool temExtensao = nome.find(L'.') != std::wstring::npos;
  for (const std::wstring& pasta : separar(variavel(L"PATH"))) {
    if (!absoluto(pasta)) continue;
    std::wstring base = pasta;
    if (base.back() != L'\\' && base.back() != L'/') base += L'\\';
    base += nome;
    if (temExtensao && ehArquivo(base)) return base;
    for (const std::wstring& ext : extensoes) {
      if (ehArquivo(base + ext)) return base + ext;
    }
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
  if (!caminho) return Erro(programa + ": not found along the PATH");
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

// A recording stand-in for the system programs that the agent runs (netsh, ipconfig, icacls).
// Each run appends its own command line, as UTF-8, as one line to comandos.txt in the recorder's
// folder, and exits with the number held in <name>.codigo there (its own file name without
// ".exe", e.g. netsh.codigo), or 0 when that file is missing. The folder is C:\gravador, or the
// one named by the environment variable TESSORA_GRAVADOR (tests that start the recorder
// themselves; services do not see the test's environment, hence the fixed default).
// When TESSORA_GRAVADOR_SONDA holds a handle's number, it also writes to sonda.txt whether that
// handle is open in the recorder ("aberto" or "fechado"): a test of what a child inherits.
#include <string>

#include "win32.h"

namespace {

using tessora::win32::Handle;

std::wstring pastaGravador() {
  wchar_t valor[1024];
  DWORD n = GetEnvironmentVariableW(L"TESSORA_GRAVADOR", valor, 1024);
  if (n > 0 && n < 1024) return std::wstring(valor, n);
  return L"C:\\gravador";
}

std::wstring nomeProprio() {
  wchar_t caminho[4096];
  DWORD n = GetModuleFileNameW(nullptr, caminho, 4096);
  std::wstring nome(caminho, n);
  size_t barra = nome.find_last_of(L"\\/");
  if (barra != std::wstring::npos) nome = nome.substr(barra + 1);
  size_t ponto = nome.find_last_of(L'.');
  if (ponto != std::wstring::npos) nome = nome.substr(0, ponto);
  for (wchar_t& c : nome) {
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
  }
  return nome;
}

void registrar(const std::wstring& pasta) {
  CreateDirectoryW(pasta.c_str(), nullptr);
  std::string linha = tessora::win32::estreito(GetCommandLineW()) + "\n";
  // FILE_APPEND_DATA alone makes each write land at the end, whole, even when several recorders
  // run at once.
  const Handle h(CreateFileW((pasta + L"\\comandos.txt").c_str(), FILE_APPEND_DATA,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h.valido()) return;
  DWORD escritos = 0;
  WriteFile(h.get(), linha.data(), static_cast<DWORD>(linha.size()), &escritos, nullptr);
}

void sondar(const std::wstring& pasta) {
  wchar_t valor[32];
  DWORD n = GetEnvironmentVariableW(L"TESSORA_GRAVADOR_SONDA", valor, 32);
  if (n == 0 || n >= 32) return;
  unsigned long long numero = 0;
  for (DWORD i = 0; i < n && valor[i] >= L'0' && valor[i] <= L'9'; ++i) {
    numero = numero * 10 + static_cast<unsigned long long>(valor[i] - L'0');
  }
  DWORD flags = 0;
  const bool aberto = GetHandleInformation(reinterpret_cast<HANDLE>(numero), &flags) != 0;
  const Handle h(CreateFileW((pasta + L"\\sonda.txt").c_str(), GENERIC_WRITE, 0, nullptr,
                             CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h.valido()) return;
  const char* texto = aberto ? "aberto" : "fechado";
  DWORD escritos = 0;
  WriteFile(h.get(), texto, static_cast<DWORD>(lstrlenA(texto)), &escritos, nullptr);
}

UINT codigoDeSaida(const std::wstring& pasta) {
  const Handle h(CreateFileW((pasta + L"\\" + nomeProprio() + L".codigo").c_str(), GENERIC_READ,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h.valido()) return 0;
  char buf[32] = {};
  DWORD lidos = 0;
  ReadFile(h.get(), buf, sizeof buf - 1, &lidos, nullptr);
  UINT codigo = 0;
  for (DWORD i = 0; i < lidos && buf[i] >= '0' && buf[i] <= '9'; ++i) {
    codigo = codigo * 10 + static_cast<UINT>(buf[i] - '0');
  }
  return codigo;
}

}  // namespace

int main() {
  const std::wstring pasta = pastaGravador();
  registrar(pasta);
  sondar(pasta);
  ExitProcess(codigoDeSaida(pasta));
}

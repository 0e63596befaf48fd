// Win32 side of the general facilities.
#include <vector>

#include "pastas.h"
#include "sistema.h"
#include "win32.h"

namespace tessora {

namespace {

// Every file of the agent is opened as itself: a reparse point (a symbolic link, a junction, a
// mount point) planted where one of them belongs is opened, seen and refused, never followed to
// where it leads. The data folder is locked down before any of them is opened; this is what holds
// if something was planted all the same.
constexpr DWORD semSeguir = FILE_FLAG_OPEN_REPARSE_POINT;

Erro recusarPonto(HANDLE h, const std::string& caminho) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h, &info)) {
    return win32::erroWin32("stat " + caminho, GetLastError());
  }
  if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    return Erro("open " + caminho + ": ponto de reanálise recusado");
  }
  return Erro();
}

}  // namespace

using win32::erroWin32;
using win32::Handle;
using win32::largo;

std::string juntarCaminho(std::string_view base, std::string_view nome) {
  return juntarCaminhoWindows(base, nome);
}

std::string variavelAmbiente(const char* nome) {
  std::wstring w = largo(nome);
  DWORD n = GetEnvironmentVariableW(w.c_str(), nullptr, 0);
  if (n == 0) return {};
  std::wstring valor(n, L'\0');
  n = GetEnvironmentVariableW(w.c_str(), valor.data(), n);
  valor.resize(n);
  return win32::estreito(valor);
}

std::tm horaLocal(std::time_t momento) {
  std::tm t{};
  localtime_s(&t, &momento);
  return t;
}

std::filesystem::path caminhoDe(std::string_view utf8) {
  return std::filesystem::path(largo(utf8));
}

Erro criarPastas(const std::string& pasta) {
  std::error_code ec;
  std::filesystem::create_directories(caminhoDe(pasta), ec);
  if (ec) return Erro("mkdir " + pasta + ": " + ec.message());
  return Erro();
}

Resultado<std::string> lerArquivo(const std::string& caminho) {
  Handle h(CreateFileW(largo(caminho).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | semSeguir, nullptr));
  if (!h.valido()) return erroWin32("open " + caminho, GetLastError());
  if (Erro e = recusarPonto(h.get(), caminho); !e.ok()) return e;
  std::string conteudo;
  char buf[65536];
  for (;;) {
    DWORD lidos = 0;
    if (!ReadFile(h.get(), buf, sizeof buf, &lidos, nullptr)) {
      return erroWin32("read " + caminho, GetLastError());
    }
    if (lidos == 0) break;
    conteudo.append(buf, lidos);
  }
  return conteudo;
}

std::optional<uint64_t> tamanhoArquivo(const std::string& caminho) {
  WIN32_FILE_ATTRIBUTE_DATA dados{};
  if (!GetFileAttributesExW(largo(caminho).c_str(), GetFileExInfoStandard, &dados)) {
    return std::nullopt;
  }
  return (static_cast<uint64_t>(dados.nFileSizeHigh) << 32) | dados.nFileSizeLow;
}

bool arquivoExiste(const std::string& caminho) {
  return GetFileAttributesW(largo(caminho).c_str()) != INVALID_FILE_ATTRIBUTES;
}

Erro renomearSubstituindo(const std::string& de, const std::string& para) {
  if (!MoveFileExW(largo(de).c_str(), largo(para).c_str(), MOVEFILE_REPLACE_EXISTING)) {
    return erroWin32("rename " + de, GetLastError());
  }
  return Erro();
}

Erro apagarArquivo(const std::string& caminho) {
  if (!DeleteFileW(largo(caminho).c_str())) return erroWin32("remove " + caminho, GetLastError());
  return Erro();
}

Erro gravarArquivoDuravel(const std::string& temporario, const std::string& destino,
                          std::string_view conteudo) {
  {
    Handle h(CreateFileW(largo(temporario).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL | semSeguir, nullptr));
    if (!h.valido()) return erroWin32("open " + temporario, GetLastError());
    if (Erro e = recusarPonto(h.get(), temporario); !e.ok()) return e;
    const char* p = conteudo.data();
    size_t falta = conteudo.size();
    while (falta > 0) {
      DWORD escritos = 0;
      DWORD pedaco = falta > 0x40000000 ? 0x40000000 : static_cast<DWORD>(falta);
      if (!WriteFile(h.get(), p, pedaco, &escritos, nullptr)) {
        return erroWin32("write " + temporario, GetLastError());
      }
      p += escritos;
      falta -= escritos;
    }
    if (!FlushFileBuffers(h.get())) return erroWin32("sync " + temporario, GetLastError());
  }
  // MOVEFILE_WRITE_THROUGH returns only once the rename is on the disk.
  if (!MoveFileExW(largo(temporario).c_str(), largo(destino).c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return erroWin32("rename " + temporario, GetLastError());
  }
  return Erro();
}

namespace {

// ArquivoAnexar's portable header keeps the HANDLE as an integer, so as not to name a Win32 type.
HANDLE handleDe(intptr_t descritor) {
  return reinterpret_cast<HANDLE>(descritor);  // NOLINT(performance-no-int-to-ptr)
}

}  // namespace

Resultado<ArquivoAnexar> ArquivoAnexar::abrir(const std::string& caminho) {
  HANDLE h = CreateFileW(largo(caminho).c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | semSeguir, nullptr);
  if (h == INVALID_HANDLE_VALUE) return erroWin32("open " + caminho, GetLastError());
  if (Erro e = recusarPonto(h, caminho); !e.ok()) {
    CloseHandle(h);
    return e;
  }
  return ArquivoAnexar(reinterpret_cast<intptr_t>(h));
}

void ArquivoAnexar::fechar() {
  if (descritor_ != -1) CloseHandle(handleDe(descritor_));
  descritor_ = -1;
}

Erro ArquivoAnexar::escrever(std::string_view bytes) {
  DWORD escritos = 0;
  if (!WriteFile(handleDe(descritor_), bytes.data(), static_cast<DWORD>(bytes.size()), &escritos,
                 nullptr)) {
    return erroWin32("write", GetLastError());
  }
  if (escritos != bytes.size()) return Erro("write: short write");
  return Erro();
}

}  // namespace tessora

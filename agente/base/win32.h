// Helpers shared by the Win32 files (*_windows.cpp) only: text conversion, error texts, and the
// one owner of each kind of handle (kernel objects, the service manager's, registry keys, memory
// the system hands out), used by the agent, the setup's helper, the tests and the probes alike.
// Nothing outside those files includes this header.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include "erro.h"

namespace tessora::win32 {

/// UTF-8 to UTF-16.
std::wstring largo(std::string_view utf8);
/// UTF-16 to UTF-8 (ill-formed UTF-16 becomes U+FFFD).
std::string estreito(std::wstring_view utf16);
/// The system's text for a Win32 error code, in UTF-8, without the trailing line break.
std::string textoErro(DWORD codigo);
/// An Erro from a Win32 error code, prefixed by what was being done.
Erro erroWin32(std::string_view oque, DWORD codigo);
/// One of the system's folders from its Win32 getter (GetSystemDirectoryW, GetWindowsDirectoryW,
/// GetSystemWindowsDirectoryW); empty when the system gives none.
template <class Funcao>
std::wstring pastaDoWindows(Funcao funcao) {
  wchar_t buf[MAX_PATH + 1];
  const UINT n = funcao(buf, MAX_PATH + 1);
  if (n == 0 || n > MAX_PATH) return {};
  return std::wstring(buf, n);
}

/// Owns a kernel HANDLE (INVALID_HANDLE_VALUE and null both mean none).
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h) {}
  Handle(Handle&& o) noexcept : h_(o.h_) { o.h_ = nullptr; }
  Handle& operator=(Handle&& o) noexcept {
    if (this != &o) {
      fechar();
      h_ = o.h_;
      o.h_ = nullptr;
    }
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { fechar(); }

  HANDLE get() const { return h_; }
  bool valido() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }
  HANDLE soltar() {
    HANDLE h = h_;
    h_ = nullptr;
    return h;
  }

 private:
  void fechar() {
    if (valido()) CloseHandle(h_);
    h_ = nullptr;
  }
  HANDLE h_ = nullptr;
};

/// The two handles that CreateProcess hands back, owned: the process and its first thread.
struct ProcessoCriado {
  explicit ProcessoCriado(const PROCESS_INFORMATION& info)
      : processo(info.hProcess), linha(info.hThread) {}
  Handle processo;
  Handle linha;
};

struct FecharServico {
  void operator()(SC_HANDLE h) const { CloseServiceHandle(h); }
};
/// Owns a handle of the service manager: the manager's own or one of a service.
using HandleServico = std::unique_ptr<std::remove_pointer_t<SC_HANDLE>, FecharServico>;

struct FecharChave {
  void operator()(HKEY h) const { RegCloseKey(h); }
};
/// Owns an open registry key.
using HandleChave = std::unique_ptr<std::remove_pointer_t<HKEY>, FecharChave>;

struct LiberarLocal {
  void operator()(void* p) const { LocalFree(p); }
};
/// Owns memory that the system allocated for the caller with LocalAlloc (FormatMessageW,
/// CommandLineToArgvW).
template <class T>
using MemoriaLocal = std::unique_ptr<T, LiberarLocal>;

}  // namespace tessora::win32

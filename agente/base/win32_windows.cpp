#include "win32.h"

namespace tessora::win32 {

std::wstring largo(std::string_view utf8) {
  if (utf8.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring s(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), s.data(), n);
  return s;
}

std::string estreito(std::wstring_view utf16) {
  if (utf16.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), nullptr, 0,
                              nullptr, nullptr);
  std::string s(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), s.data(), n,
                      nullptr, nullptr);
  return s;
}

std::string textoErro(DWORD codigo) {
  wchar_t* buf = nullptr;
  DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, codigo, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  const MemoriaLocal<wchar_t> dono(buf);
  std::string texto;
  if (n > 0 && buf != nullptr) {
    std::wstring_view v(buf, n);
    while (!v.empty() && (v.back() == L'\n' || v.back() == L'\r' || v.back() == L' ')) {
      v.remove_suffix(1);
    }
    texto = estreito(v);
  }
  if (texto.empty()) texto = "Winapi error #" + std::to_string(codigo);
  return texto;
}

Erro erroWin32(std::string_view oque, DWORD codigo) {
  return Erro(std::string(oque) + ": " + textoErro(codigo));
}

}  // namespace tessora::win32

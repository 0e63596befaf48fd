// Broadcasts "TaskbarCreated", as Explorer does when it starts again, so that the tray's suite can
// see the icon put back.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

int main() {
  const UINT msg = RegisterWindowMessageW(L"TaskbarCreated");
  if (msg == 0) return 1;
  DWORD_PTR resultado = 0;
  return SendMessageTimeoutW(HWND_BROADCAST, msg, 0, 0, SMTO_ABORTIFHUNG, 5000, &resultado) != 0
             ? 0
             : 2;
}

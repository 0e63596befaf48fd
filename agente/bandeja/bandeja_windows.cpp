// The tray facility over Win32: a notification-area icon (Shell_NotifyIconW) owned by a hidden
// top-level window, its popup menu with per-item tooltips, and the single-instance rule of the
// tray mode. The window's thread runs the message loop; every operation called from another task
// is carried to that thread with SendMessageW, so menu and icon are only touched there.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <type_traits>
#include <vector>

#include "bandeja.h"
#include "config.h"
#include "processos.h"
#include "win32.h"
// After windows.h, which they need.
#include <commctrl.h>
#include <shellapi.h>

namespace tessora {

namespace {

constexpr UINT msgIcone = WM_APP + 1;     // notifications of the tray icon
constexpr UINT msgExecutar = WM_APP + 2;  // lParam: a std::function<void()> to run here
constexpr UINT idIcone = 1;
constexpr UINT primeiroComando = 100;  // command of item n: primeiroComando + n
constexpr wchar_t classeJanela[] = L"TessoraBandeja";

struct ApagarIcone {
  void operator()(HICON h) const { DestroyIcon(h); }
};
using Icone = std::unique_ptr<std::remove_pointer_t<HICON>, ApagarIcone>;

// An icon of `lado` pixels from the bytes of an ICO file (PNG images are decoded by the system).
Icone iconeDeICO(std::string_view ico, int lado) {
  const std::optional<ImagemICO> img = imagemParaLado(ico, static_cast<unsigned>(lado));
  if (!img) return nullptr;
  // The call does not write the bytes; its parameter is not const for historical reasons.
  auto* dados = reinterpret_cast<PBYTE>(const_cast<char*>(ico.data() + img->inicio));
  return Icone(CreateIconFromResourceEx(dados, static_cast<DWORD>(img->tamanho), TRUE, 0x00030000,
                                        lado, lado, LR_DEFAULTCOLOR));
}

// The test build writes what the facility did into a file that the Wine suite reads: Wine's
// tray shows the tooltip and the menu only as pixels.
#ifdef TESSORA_BANDEJA_TRACO
void traco(const std::string& linha) {
  CreateDirectoryW(L"C:\\gravador", nullptr);
  win32::Handle f(CreateFileW(L"C:\\gravador\\bandeja.txt", FILE_APPEND_DATA,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!f.valido()) return;
  const std::string texto = linha + "\n";
  DWORD escritos = 0;
  WriteFile(f.get(), texto.data(), static_cast<DWORD>(texto.size()), &escritos, nullptr);
}
#else
void traco(const std::string&) {}
#endif

const char* nomeIcone(std::string_view ico) {
  return ico == iconeNormal() ? "normal" : ico == iconeAlerta() ? "alerta" : "outro";
}

class FacilidadeWin32 final : public FacilidadeBandeja {
 public:
  void rodar(std::function<void()> pronto, std::function<void()> saida) override;

  void definirIcone(std::string_view ico) override {
    naJanela([&] {
      const int lado = GetSystemMetrics(SM_CXSMICON);
      if (mostrarIcone(ico, lado)) {
        traco("icone " + std::string(nomeIcone(ico)) + " " + std::to_string(lado));
      }
    });
  }

  void definirDica(std::string_view texto) override {
    naJanela([&] {
      dica_ = win32::largo(texto);
      NOTIFYICONDATAW d = dadosIcone(NIF_TIP | NIF_SHOWTIP);
      if (Shell_NotifyIconW(NIM_MODIFY, &d)) traco("dica " + std::string(texto));
    });
  }

  std::optional<ItemBandeja> adicionarItem(std::string_view titulo,
                                           std::string_view dica) override {
    std::optional<ItemBandeja> item;
    naJanela([&] {
      const auto proximo = static_cast<ItemBandeja>(itens_.size());
      Item novo{win32::largo(titulo), win32::largo(dica), GetMenuItemCount(menu_)};
      if (!AppendMenuW(menu_, MF_STRING, primeiroComando + static_cast<UINT>(proximo),
                       novo.titulo.c_str())) {
        return;
      }
      itens_.push_back(std::move(novo));
      item = proximo;
      traco("item " + std::to_string(proximo) + " " + std::string(titulo));
    });
    return item;
  }

  void adicionarSeparador() override {
    naJanela([&] {
      if (AppendMenuW(menu_, MF_SEPARATOR, 0, nullptr)) traco("separador");
    });
  }

  void desativarItem(ItemBandeja item) override {
    naJanela([&] {
      if (EnableMenuItem(menu_, comando(item), MF_BYCOMMAND | MF_GRAYED) != -1) {
        traco("desativar " + std::to_string(item));
      }
    });
  }

  void definirTituloItem(ItemBandeja item, std::string_view titulo) override {
    naJanela([&] {
      if (item < 0 || static_cast<size_t>(item) >= itens_.size()) return;
      Item& i = itens_[static_cast<size_t>(item)];
      i.titulo = win32::largo(titulo);
      MENUITEMINFOW mii{};
      mii.cbSize = sizeof mii;
      mii.fMask = MIIM_STRING;
      mii.dwTypeData = i.titulo.data();
      if (SetMenuItemInfoW(menu_, comando(item), FALSE, &mii)) {
        traco("titulo " + std::to_string(item) + " " + std::string(titulo));
      }
    });
  }

  std::optional<ItemBandeja> esperarClique(std::chrono::steady_clock::time_point prazo) override {
    return cliques_.esperar(prazo);
  }

 private:
  struct Item {
    std::wstring titulo;
    std::wstring dica;
    int posicao;  // in the menu, separators counted
  };

  // Shows the picture at that size. The icon made from the bytes is kept, one per picture, so
  // that a poll that finds the state unchanged decodes no PNG.
  bool mostrarIcone(std::string_view ico, int lado) {
    auto guardado = std::find_if(icones_.begin(), icones_.end(),
                                 [&](const IconeGuardado& g) { return g.dados == ico.data(); });
    Icone novo;
    if (guardado != icones_.end() && guardado->lado == lado) {
      icone_ = guardado->icone.get();
    } else {
      novo = iconeDeICO(ico, lado);
      if (!novo) return false;
      icone_ = novo.get();
    }
    ico_ = ico;
    NOTIFYICONDATAW d = dadosIcone(NIF_ICON);
    const bool mostrado = Shell_NotifyIconW(NIM_MODIFY, &d) != FALSE;
    // The one it replaces is destroyed only now, once the shell holds the new one.
    if (novo && guardado != icones_.end()) {
      guardado->lado = lado;
      guardado->icone = std::move(novo);
    } else if (novo) {
      icones_.push_back({ico.data(), lado, std::move(novo)});
    }
    return mostrado;
  }

  static UINT comando(ItemBandeja item) { return primeiroComando + static_cast<UINT>(item); }

  static LRESULT CALLBACK procedimento(HWND janela, UINT msg, WPARAM w, LPARAM l);
  LRESULT tratar(HWND janela, UINT msg, WPARAM w, LPARAM l);

  // Runs `f` on the window's thread and waits for it. Before the window exists or after it is
  // gone, nothing runs.
  void naJanela(const std::function<void()>& f) {
    HWND janela = janela_.load();
    if (janela == nullptr) return;
    SendMessageW(janela, msgExecutar, 0, reinterpret_cast<LPARAM>(&f));
  }

  NOTIFYICONDATAW dadosIcone(UINT campos) const {
    NOTIFYICONDATAW d{};
    d.cbSize = sizeof d;
    d.hWnd = janela_.load();
    d.uID = idIcone;
    d.uFlags = campos;
    d.uCallbackMessage = msgIcone;
    d.hIcon = icone_;
    const size_t n = std::min(dica_.size(), std::size(d.szTip) - 1);
    std::memcpy(d.szTip, dica_.data(), n * sizeof(wchar_t));
    d.szTip[n] = L'\0';
    return d;
  }

  // Puts the icon in the notification area, with the picture and tooltip it has now. Fails while
  // the taskbar does not exist yet (a logon start may come first); "TaskbarCreated" comes then.
  void adicionarNaArea() {
    NOTIFYICONDATAW d = dadosIcone(NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP);
    if (!Shell_NotifyIconW(NIM_ADD, &d)) {
      traco("area falhou");
      return;
    }
    d.uVersion = NOTIFYICON_VERSION_4;
    versao4_ = Shell_NotifyIconW(NIM_SETVERSION, &d) != FALSE;
    traco(std::string("area adicionado versao ") + (versao4_ ? "4" : "0"));
  }

  void mostrarMenu(POINT onde);
  void mostrarDicaDoItem(UINT cmd, HMENU menu);
  void esconderDicaDoItem();

  std::atomic<HWND> janela_{nullptr};
  UINT msgBarraCriada_ = 0;
  HMENU menu_ = nullptr;
  HWND dicaMenu_ = nullptr;
  struct IconeGuardado {
    const char* dados;
    int lado;
    Icone icone;
  };
  std::vector<IconeGuardado> icones_;
  Icone iconePrograma_;    // shown until the first picture is set
  HICON icone_ = nullptr;  // the one shown, owned by icones_ or iconePrograma_
  std::string_view ico_;
  std::wstring dica_;
  std::wstring textoDicaMenu_;
  std::vector<Item> itens_;
  bool versao4_ = false;
  bool retangulosTracados_ = false;
  FilaCliques cliques_;
};

LRESULT CALLBACK FacilidadeWin32::procedimento(HWND janela, UINT msg, WPARAM w, LPARAM l) {
  try {
    if (msg == WM_NCCREATE) {
      // NOLINTNEXTLINE(performance-no-int-to-ptr): WM_NCCREATE's lParam is the CREATESTRUCTW.
      auto* cs = reinterpret_cast<CREATESTRUCTW*>(l);
      SetWindowLongPtrW(janela, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
    }
    // NOLINTNEXTLINE(performance-no-int-to-ptr): the window's data slot, set at WM_NCCREATE.
    auto* eu = reinterpret_cast<FacilidadeWin32*>(GetWindowLongPtrW(janela, GWLP_USERDATA));
    if (eu != nullptr) return eu->tratar(janela, msg, w, l);
  } catch (const std::exception&) {
    // Nothing unwinds into the system's message dispatch; the tray has nowhere to log.
  }
  return DefWindowProcW(janela, msg, w, l);
}

LRESULT FacilidadeWin32::tratar(HWND janela, UINT msg, WPARAM w, LPARAM l) {
  if (msg == msgExecutar) {
    // NOLINTNEXTLINE(performance-no-int-to-ptr): naJanela sends the function's address in lParam.
    (*reinterpret_cast<const std::function<void()>*>(l))();
    return 0;
  }
  if (msg == msgBarraCriada_ && msgBarraCriada_ != 0) {
    // Explorer started again: its new taskbar knows no icons. The picture is made again too, at
    // the size of now (the scale may have changed with the restart).
    // The broadcast also comes while the old icon still exists (a change of scale, or another
    // program sending it): removed first, the icon is added afresh either way, never twice.
    NOTIFYICONDATAW d = dadosIcone(0);
    Shell_NotifyIconW(NIM_DELETE, &d);
    if (!ico_.empty()) {
      // Only makes the picture at the size of now: the change is refused while no icon exists.
      std::ignore = mostrarIcone(ico_, GetSystemMetrics(SM_CXSMICON));
    }
    adicionarNaArea();
    return 0;
  }
  switch (msg) {
    case msgIcone: {
      const UINT evento = LOWORD(static_cast<DWORD>(l));
      POINT onde{};
      bool abrir = false;
      if (versao4_) {
        // Version 4: a right click or the menu key gives WM_CONTEXTMENU, a left click or Enter
        // NIN_SELECT / NIN_KEYSELECT; wParam holds the anchor point.
        abrir = evento == WM_CONTEXTMENU || evento == NIN_SELECT || evento == NIN_KEYSELECT;
        onde.x = static_cast<short>(LOWORD(static_cast<DWORD>(w)));
        onde.y = static_cast<short>(HIWORD(static_cast<DWORD>(w)));
      } else {
        abrir = evento == WM_RBUTTONUP || evento == WM_LBUTTONUP;
        GetCursorPos(&onde);
      }
      if (abrir) mostrarMenu(onde);
      return 0;
    }
    case WM_MENUSELECT: {
      const UINT flags = HIWORD(static_cast<DWORD>(w));
      if ((flags == 0xFFFF && l == 0) || (flags & (MF_POPUP | MF_SEPARATOR)) != 0) {
        esconderDicaDoItem();
      } else {
        // NOLINTNEXTLINE(performance-no-int-to-ptr): WM_MENUSELECT's lParam is the menu.
        mostrarDicaDoItem(LOWORD(static_cast<DWORD>(w)), reinterpret_cast<HMENU>(l));
      }
      return 0;
    }
    case WM_EXITMENULOOP:
      esconderDicaDoItem();
      return 0;
#ifdef TESSORA_BANDEJA_TRACO
    case WM_ENTERIDLE:
      // Once the menu is on screen: where each item is, for the suite's clicks.
      if (w == MSGF_MENU && !retangulosTracados_) {
        retangulosTracados_ = true;
        std::string linha = "menu itens";
        for (size_t i = 0; i < itens_.size(); ++i) {
          RECT r{};
          if (!GetMenuItemRect(nullptr, menu_, static_cast<UINT>(itens_[i].posicao), &r)) continue;
          linha += " " + std::to_string(i) + ":" + std::to_string(r.left) + "," +
                   std::to_string(r.top) + "," + std::to_string(r.right) + "," +
                   std::to_string(r.bottom);
        }
        traco(linha);
      }
      break;
#endif
    case WM_DESTROY: {
      NOTIFYICONDATAW d = dadosIcone(0);
      Shell_NotifyIconW(NIM_DELETE, &d);
      janela_.store(nullptr);
      PostQuitMessage(0);
      return 0;
    }
    default:
      break;
  }
  return DefWindowProcW(janela, msg, w, l);
}

void FacilidadeWin32::mostrarMenu(POINT onde) {
  HWND janela = janela_.load();
  // Without the foreground the menu would not close when the user clicks elsewhere; the empty
  // message afterwards lets it close on the next click (the documented pairing for tray menus).
  SetForegroundWindow(janela);
  retangulosTracados_ = false;
  traco("menu aberto");
  const UINT alinhamento =
      GetSystemMetrics(SM_MENUDROPALIGNMENT) != 0 ? TPM_RIGHTALIGN : TPM_LEFTALIGN;
  const BOOL escolhido =
      TrackPopupMenu(menu_, TPM_RETURNCMD | TPM_RIGHTBUTTON | alinhamento | TPM_BOTTOMALIGN, onde.x,
                     onde.y, 0, janela, nullptr);
  PostMessageW(janela, WM_NULL, 0, 0);
  esconderDicaDoItem();
  if (escolhido <= 0 || static_cast<UINT>(escolhido) < primeiroComando) {
    traco("menu fechado");
    return;
  }
  const auto item = static_cast<ItemBandeja>(static_cast<UINT>(escolhido) - primeiroComando);
  if (static_cast<size_t>(item) >= itens_.size()) return;
  // A disabled item is never returned by the menu; the check keeps that true whatever the menu
  // does.
  if ((GetMenuState(menu_, comando(item), MF_BYCOMMAND) & (MF_GRAYED | MF_DISABLED)) != 0) return;
  traco("clique " + std::to_string(item));
  cliques_.adicionar(item);
}

// Menus have no tooltips of their own: a tracking tooltip is put beside the selected item.
void FacilidadeWin32::mostrarDicaDoItem(UINT cmd, HMENU menu) {
  if (dicaMenu_ == nullptr || menu != menu_ || cmd < primeiroComando) return esconderDicaDoItem();
  const size_t indice = cmd - primeiroComando;
  if (indice >= itens_.size() || itens_[indice].dica.empty()) return esconderDicaDoItem();
  RECT r{};
  // No window: for a popup menu the system finds the menu's own window. The owner's would give
  // the rectangle offset by the owner's position.
  if (!GetMenuItemRect(nullptr, menu_, static_cast<UINT>(itens_[indice].posicao), &r)) {
    return esconderDicaDoItem();
  }
  textoDicaMenu_ = itens_[indice].dica;
  TTTOOLINFOW ti{};
  ti.cbSize = sizeof ti;
  ti.hwnd = janela_.load();
  ti.uId = 1;
  ti.lpszText = textoDicaMenu_.data();
  SendMessageW(dicaMenu_, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&ti));
  SendMessageW(dicaMenu_, TTM_TRACKPOSITION, 0, MAKELPARAM(r.right + 4, r.top));
  SendMessageW(dicaMenu_, TTM_TRACKACTIVATE, TRUE, reinterpret_cast<LPARAM>(&ti));
}

void FacilidadeWin32::esconderDicaDoItem() {
  if (dicaMenu_ == nullptr) return;
  TTTOOLINFOW ti{};
  ti.cbSize = sizeof ti;
  ti.hwnd = janela_.load();
  ti.uId = 1;
  SendMessageW(dicaMenu_, TTM_TRACKACTIVATE, FALSE, reinterpret_cast<LPARAM>(&ti));
}

void FacilidadeWin32::rodar(std::function<void()> pronto, std::function<void()> saida) {
  HINSTANCE instancia = GetModuleHandleW(nullptr);
  INITCOMMONCONTROLSEX icc{sizeof icc, ICC_BAR_CLASSES};
  InitCommonControlsEx(&icc);

  WNDCLASSEXW classe{};
  classe.cbSize = sizeof classe;
  classe.lpfnWndProc = &FacilidadeWin32::procedimento;
  classe.hInstance = instancia;
  classe.lpszClassName = classeJanela;
  RegisterClassExW(&classe);

  msgBarraCriada_ = RegisterWindowMessageW(L"TaskbarCreated");
  // A top-level window that is never shown, not a message-only one: those never receive
  // broadcasts, and "TaskbarCreated" is one.
  HWND janela = CreateWindowExW(0, classeJanela, L"Tessora", WS_OVERLAPPED, 0, 0, 0, 0, nullptr,
                                nullptr, instancia, this);
  if (janela == nullptr) {
    saida();
    return;
  }
  // A tray run with more rights than Explorer still hears its broadcast.
  if (msgBarraCriada_ != 0)
    ChangeWindowMessageFilterEx(janela, msgBarraCriada_, MSGFLT_ALLOW, nullptr);
  menu_ = CreatePopupMenu();
  dicaMenu_ = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr,
                              WS_POPUP | TTS_NOPREFIX | TTS_ALWAYSTIP, CW_USEDEFAULT, CW_USEDEFAULT,
                              CW_USEDEFAULT, CW_USEDEFAULT, janela, nullptr, instancia, nullptr);
  if (dicaMenu_ != nullptr) {
    TTTOOLINFOW ti{};
    ti.cbSize = sizeof ti;
    ti.uFlags = TTF_TRACK | TTF_ABSOLUTE;
    ti.hwnd = janela;
    ti.uId = 1;
    ti.lpszText = textoDicaMenu_.data();
    SendMessageW(dicaMenu_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&ti));
  }
  janela_.store(janela);

  // Until the ready callback sets the tray's own picture, the program's icon stands in.
  iconePrograma_.reset(static_cast<HICON>(LoadImageW(instancia, MAKEINTRESOURCEW(1), IMAGE_ICON,
                                                     GetSystemMetrics(SM_CXSMICON),
                                                     GetSystemMetrics(SM_CYSMICON), 0)));
  icone_ = iconePrograma_.get();
  adicionarNaArea();

  std::thread([pronto = std::move(pronto)] {
    try {
      pronto();
    } catch (const std::exception&) {
      // The ready task's edge: the tray keeps its icon, without polls.
    }
  }).detach();

  MSG m;
  while (GetMessageW(&m, nullptr, 0, 0) > 0) {
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
  if (menu_ != nullptr) DestroyMenu(menu_);
  menu_ = nullptr;
  saida();
}

}  // namespace

void RodarBandeja() {
  // One tray companion per session: "Local\" is the session's own namespace.
  win32::Handle mutex(CreateMutexW(nullptr, FALSE, L"Local\\TessoraBandeja"));
  if (GetLastError() == ERROR_ALREADY_EXISTS) return;
  // The handle is never closed: the name lives as long as this process, and a companion started
  // later in the session stops above. Any other failure is let be: the tray runs unguarded.
  std::ignore = mutex.soltar();

  // The facility, the driver and the client live until the process ends: the menu task never
  // returns, so nothing here is ever freed.
  auto* facilidade = new FacilidadeWin32();
  auto* bandeja = new Bandeja(
      *facilidade, [] { return novoClienteBandeja(std::string(urlPainelStatus)); },
      [](const std::string& url) { AbrirURL(url); }, relogioSistema());
  facilidade->rodar(
      [bandeja] {
        bandeja->prontoBandeja();
        // The ready task goes on as the menu task: one thread fewer, the same order of events.
        bandeja->menuBandeja();
      },
      [] {});
}

}  // namespace tessora

// The tray companion: the state shown by the icon, its tooltip and the first menu line, chosen from
// the panel's status answer; and the driver that builds the menu, polls the status on a timer and
// opens the menu's pages. The tray itself (the notification-area icon and its popup menu) is
// reached through FacilidadeBandeja; its Win32 side is bandeja_windows.cpp.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "plataforma.h"

namespace tessora {

// ---- The state --------------------------------------------------------------------------------

/// The tray's reading of one status answer. Both fields start false on every poll.
struct StatusBandeja {
  bool Vinculado = false;
  bool Protegido = false;
};

/// Decodes the first JSON value of a status answer's body leniently: member names match without
/// letter case, a member that is absent or not a boolean leaves its field false, and whatever
/// follows the first value is ignored. A body that does not decode leaves both fields false.
StatusBandeja lerStatusBandeja(std::string_view corpo);

/// What the tray shows, the first that applies.
enum class EstadoBandeja {
  naoResponde,   ///< no answer within the time limit
  naoVinculado,  ///< not linked to an account (also: an answer that does not decode)
  protegido,     ///< linked and protected
  verificando,   ///< linked, protection not (yet) in force
};

/// The state for one poll: `corpo` is the body of the answer, or nothing when none came. The
/// answer's status code plays no part.
EstadoBandeja escolherEstadoBandeja(const std::optional<std::string>& corpo);

/// The two pictures.
enum class IconeBandeja { normal, alerta };

/// What one state looks like: the picture, the tooltip and the title of the first menu item.
struct AparenciaBandeja {
  IconeBandeja icone;
  std::string_view dica;
  std::string_view titulo;
};
AparenciaBandeja aparenciaBandeja(EstadoBandeja estado);

/// The ICO files of the two pictures (nine PNG images each, 16 to 256 pixels), embedded at build
/// time from the vector sources in assets/.
std::string_view iconeNormal();
std::string_view iconeAlerta();
std::string_view bytesIcone(IconeBandeja icone);

/// One image of an ICO file: its side in pixels and where its bytes lie in the file.
struct ImagemICO {
  unsigned lado = 0;
  size_t inicio = 0;
  size_t tamanho = 0;
};
/// The image to show at `lado` pixels: that side when the file has it, else the smallest larger
/// one, else the largest. Nothing when the file is not an icon file or no entry lies within it.
std::optional<ImagemICO> imagemParaLado(std::string_view ico, unsigned lado);

// ---- The menu ---------------------------------------------------------------------------------

/// Texts of the starting state and of the menu.
inline constexpr std::string_view dicaInicial = "Tessora";
inline constexpr std::string_view tituloInicial = "Verificando a proteção…";
inline constexpr std::string_view tituloPainel = "Abrir o painel";
inline constexpr std::string_view dicaPainel = "Ver a proteção deste computador";
inline constexpr std::string_view tituloConta = "Minha conta Tessora";
inline constexpr std::string_view dicaConta = "Abrir o app no navegador";
inline constexpr std::string_view tituloDesinstalar = "Desinstalar…";
inline constexpr std::string_view dicaDesinstalar = "Precisa do PIN do cônjuge";

/// The time between two polls of the status.
std::chrono::milliseconds periodoBandeja();

// ---- The tray facility and the status client ----------------------------------------------------

/// A menu item of the tray, as the facility numbers them.
using ItemBandeja = int;

/// The notification-area icon and its popup menu. Every operation may be called from any task
/// but the one that runs the facility's message loop.
class FacilidadeBandeja {
 public:
  virtual ~FacilidadeBandeja() = default;
  /// Shows the icon and runs the message loop on the calling thread until the tray ends. Calls
  /// `pronto` once, on a task of its own, once the icon exists; calls `saida` when the tray ends.
  virtual void rodar(std::function<void()> pronto, std::function<void()> saida) = 0;
  /// Replaces the picture with the icon in these ICO file bytes.
  virtual void definirIcone(std::string_view ico) = 0;
  /// Replaces the tooltip.
  virtual void definirDica(std::string_view texto) = 0;
  /// Appends an enabled item at the end of the menu; nothing when it could not be added.
  virtual std::optional<ItemBandeja> adicionarItem(std::string_view titulo,
                                                   std::string_view dica) = 0;
  /// Appends a separator line.
  virtual void adicionarSeparador() = 0;
  /// Greys the item out; clicks on it are never delivered.
  virtual void desativarItem(ItemBandeja item) = 0;
  /// Replaces the item's title.
  virtual void definirTituloItem(ItemBandeja item, std::string_view titulo) = 0;
  /// Waits for the next click on an enabled item until `prazo` (monotonic time); nothing when the
  /// time ran out. Clicks made while nobody waits are kept, in order, and delivered by the next
  /// wait (a few at most: beyond that, new ones are dropped).
  virtual std::optional<ItemBandeja> esperarClique(std::chrono::steady_clock::time_point prazo) = 0;
};

/// How many clicks a facility keeps while nobody waits.
inline constexpr size_t cliquesGuardados = 4;

/// The click queue of a facility: the message loop adds, the menu task waits.
class FilaCliques {
 public:
  /// Keeps a click for the next wait; dropped when `cliquesGuardados` are already kept.
  void adicionar(ItemBandeja item);
  /// The oldest kept click, or the next one until `prazo`; nothing when the time ran out.
  std::optional<ItemBandeja> esperar(std::chrono::steady_clock::time_point prazo);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<ItemBandeja> cliques_;
};

/// Asks the panel for the status.
class ClienteStatusBandeja {
 public:
  virtual ~ClienteStatusBandeja() = default;
  /// The body of the answer to a GET of the status address, whatever its status code; nothing
  /// when no answer came within the time limit (refused, failed or timed out).
  virtual std::optional<std::string> obterStatus() = 0;
};

/// clienteBandeja: plain HTTP to the loopback panel with libcurl, never through a proxy, with an
/// overall limit per request (3 seconds unless given). `url` is the status address.
std::unique_ptr<ClienteStatusBandeja> novoClienteBandeja(
    std::string url, std::chrono::milliseconds limite = std::chrono::seconds(3));

// ---- The driver ---------------------------------------------------------------------------------

/// The tray companion's logic over its facility, its status client, a URL opener and a clock.
class Bandeja {
 public:
  using Abridor = std::function<void(const std::string& url)>;
  using FabricaCliente = std::function<std::unique_ptr<ClienteStatusBandeja>()>;

  Bandeja(FacilidadeBandeja& facilidade, FabricaCliente fabricaCliente, Abridor abrir,
          Relogio& relogio, std::chrono::milliseconds periodo = periodoBandeja());

  /// The ready callback: the starting picture and tooltip, the menu (its first item disabled),
  /// the status client, and the first poll, waited for.
  void prontoBandeja();
  /// One status poll; then the icon, the tooltip and the first item's title, every time and in
  /// that order.
  void atualizarBandeja();
  /// Forever: waits for a click or the timer (every `periodo`, first one `periodo` after it
  /// starts) and opens the item's page or polls. One event at a time.
  [[noreturn]] void menuBandeja();

  /// The timer is started; then `passoMenu` handles one event. menuBandeja is these in a loop;
  /// tests call them to take a bounded number of steps.
  void iniciarTimer();
  void passoMenu();

 private:
  FacilidadeBandeja& facilidade_;
  FabricaCliente fabricaCliente_;
  Abridor abrir_;
  Relogio& relogio_;
  std::chrono::milliseconds periodo_;
  std::unique_ptr<ClienteStatusBandeja> cliente_;
  // Nothing until the menu is built, or when an item could not be added.
  std::optional<ItemBandeja> itemStatus_;
  std::optional<ItemBandeja> itemPainel_;
  std::optional<ItemBandeja> itemConta_;
  std::optional<ItemBandeja> itemDesinstalar_;
  std::chrono::steady_clock::time_point proximoTique_{};
};

/// The entry of the tray mode: one tray companion per session (the named mutex
/// "Local\TessoraBandeja"), then the tray until it ends (Windows builds only).
void RodarBandeja();

}  // namespace tessora

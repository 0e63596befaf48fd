// The captive-portal window: when every forward has failed for a while, the proxy may probe
// whether the network holds it behind a login page, and while such a page is found, a few named
// hosts (Windows' connectivity-test names and the portal's own host) are resolved through the
// network's DNS server. Everything else keeps failing. This type holds only the rules, driven by
// the injected clock; the proxy does the probing and the resolving.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "plataforma.h"

namespace tessora {

/// Every forward must have failed for this long before a probe.
inline constexpr std::chrono::seconds falhaAntesDaSondaPortal{10};
/// Probes while forwards keep failing and no window is open: at most one this often.
inline constexpr std::chrono::seconds intervaloSondaPortal{60};
/// A window lasts at most this long; a successful forward ends it sooner.
inline constexpr std::chrono::minutes duracaoJanelaPortal{10};
/// After a window ran its whole time with forwards still failing, the next probe waits this long,
/// so that a network that keeps pointing at a "portal" gets that host at most half of the time.
inline constexpr std::chrono::minutes pausaAposJanelaPortal{10};

/// The window's rules. Safe to use from any thread; log lines go to `anotar`, never under the lock.
class PortalCativo {
 public:
  explicit PortalCativo(Relogio& relogio, std::function<void(std::string_view)> anotar = {});

  /// A forward succeeded: the failures are forgotten, an open window ends and a probe in flight
  /// no longer counts.
  void sucesso();
  /// A forward failed. When a probe is due now, returns its ticket (the probe then counts as
  /// running until `resultadoSonda` gets that ticket); otherwise nothing.
  std::optional<uint64_t> falha();
  /// The probe's outcome: the host its redirect pointed at (any form; an IP literal allows no
  /// name), or nothing when it found no portal. A redirect opens the window unless the ticket is
  /// stale (a forward succeeded since the probe began).
  void resultadoSonda(uint64_t bilhete, std::optional<std::string> hostPortal);
  /// Whether `nome` is resolved through the network now: the window is open and the name is one
  /// of its names exactly (letter case and a final dot aside; subdomains are not).
  bool permitido(std::string_view nome);
  /// The portal's host while the window is open.
  std::optional<std::string> aberto();

 private:
  using Instante = std::chrono::steady_clock::time_point;
  struct Janela {
    std::string host;
    Instante fim;
  };
  // Ends a window whose time is over; returns its log line.
  std::optional<std::string> expirar(Instante agora);
  void anotarFora(std::optional<std::string> linha);

  Relogio& relogio_;
  std::function<void(std::string_view)> anotar_;
  std::mutex mu_;
  std::optional<Instante> primeiraFalha_;  // since the last success
  std::optional<Instante> ultimaSonda_;
  std::optional<Instante> fimPorTempo_;  // when the last window ran out, in this failure spell
  bool sondando_ = false;
  uint64_t bilhete_ = 0;
  std::optional<Janela> janela_;
};

}  // namespace tessora

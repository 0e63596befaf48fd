// Machine-wide policies, kept in HKEY_LOCAL_MACHINE: the browsers' own DNS-over-HTTPS switched off
// (it would go around the computer's resolver) and SafeSearch forced; and Windows' connectivity
// indicator told to probe with the computer's own DNS, since with every adapter's DNS on a
// loopback address it would otherwise show "No Internet" and programs that trust it go offline.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <shared_mutex>
#include <string_view>

#include "plataforma.h"

namespace tessora {

/// A text policy, held as REG_SZ.
struct PoliticaTexto {
  std::string_view chave;
  std::string_view nome;
  std::string_view valor;
};

/// A number policy, held as REG_DWORD.
struct PoliticaNumero {
  std::string_view chave;
  std::string_view nome;
  uint32_t valor;
};

/// The text policies, applied in this order.
inline constexpr std::array<PoliticaTexto, 3> politicasTexto = {{
    {"SOFTWARE\\Policies\\Google\\Chrome", "DnsOverHttpsMode", "off"},
    {"SOFTWARE\\Policies\\Microsoft\\Edge", "DnsOverHttpsMode", "off"},
    {"SOFTWARE\\Policies\\BraveSoftware\\Brave", "DnsOverHttpsMode", "off"},
}};

/// The number policies, applied after the text ones, in this order.
inline constexpr std::array<PoliticaNumero, 5> politicasNumero = {{
    {"SOFTWARE\\Policies\\Mozilla\\Firefox\\DNSOverHTTPS", "Enabled", 0},
    {"SOFTWARE\\Policies\\Mozilla\\Firefox\\DNSOverHTTPS", "Locked", 1},
    {"SOFTWARE\\Policies\\Google\\Chrome", "ForceGoogleSafeSearch", 1},
    {"SOFTWARE\\Policies\\Microsoft\\Edge", "ForceBingSafeSearch", 2},
    {"SOFTWARE\\Policies\\Microsoft\\Windows\\NetworkConnectivityStatusIndicator", "UseGlobalDNS",
     1},
}};

/// The one key that removing deletes as a whole (when it has no subkeys).
inline constexpr std::string_view chaveDoHFirefox =
    "SOFTWARE\\Policies\\Mozilla\\Firefox\\DNSOverHTTPS";

/// Writes every policy that is missing or differs; values already right are not written again.
/// Every failure is silent.
void AplicarPoliticas(Registro& registro);
/// Deletes every policy value, then the Firefox DNS-over-HTTPS key. Every failure is silent.
void RemoverPoliticas(Registro& registro);

/// The policies as the service holds them: once removing has begun, applying changes nothing, so
/// that a pass still running (or started after a resume) cannot put them back after an uninstall.
class PoliticasNavegador {
 public:
  explicit PoliticasNavegador(Registro& registro) : registro_(registro) {}

  /// Applies the policies, unless removing has begun.
  void AplicarPoliticas();
  /// Removes the policies, after any application under way has ended.
  void RemoverPoliticas();
  /// Whether removing has begun (from then on applying changes nothing).
  bool removendo() const { return removendo_; }

 private:
  Registro& registro_;
  std::shared_mutex mu_;
  std::atomic<bool> removendo_{false};
};

}  // namespace tessora

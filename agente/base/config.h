// The fixed settings of the agent: constants of the build, each defined here once. The folders
// they name are computed in pastas.h.
#pragma once

#include <array>
#include <string_view>

#include "tessora_config_build.h"

namespace tessora {

/// The Windows service name.
inline constexpr std::string_view nomeServico = "Tessora";
/// The agent's version, sent to the agent API and shown in the panel.
inline constexpr std::string_view versaoAgente = TESSORA_VERSAO;
/// User agent of every agent API request.
inline constexpr std::string_view agenteUsuario = "TessoraWindows/" TESSORA_VERSAO;
/// Host of the online service's DNS-over-HTTPS resolver.
inline constexpr std::string_view hostDNS = TESSORA_HOST_DNS;
/// Host of the agent API and of the account page.
inline constexpr std::string_view hostAPI = TESSORA_HOST_API;
/// The online service's fixed IPv4 address: both hosts are dialled here, and direct mode points
/// the adapters' DNS here.
inline constexpr std::string_view ipServico = TESSORA_IP_SERVICO;
/// Base of the agent API (no trailing slash).
inline constexpr std::string_view urlAPI = "https://" TESSORA_HOST_API;
/// The account page.
inline constexpr std::string_view urlConta = "https://" TESSORA_HOST_API "/";
/// The DNS-over-HTTPS URL used while the state holds none.
inline constexpr std::string_view urlDoHPadrao = "https://" TESSORA_HOST_DNS "/dns-query";
/// Where the local panel listens.
inline constexpr std::string_view enderecoPainel = "127.0.0.1:48653";
/// The panel page.
inline constexpr std::string_view urlPainel = "http://127.0.0.1:48653";
/// The uninstall page.
inline constexpr std::string_view urlPainelDesinstalar = "http://127.0.0.1:48653/desinstalar";
/// The status address that the tray polls.
inline constexpr std::string_view urlPainelStatus = "http://127.0.0.1:48653/api/status";
/// The suffix of the names the service asks the system's resolver for, to see that they reach its
/// own proxy, which answers them itself (docs/dns.md says why this one).
inline constexpr std::string_view sufixoSonda = "sonda.tessora.invalid";
/// Windows' connectivity-test names. The captive-portal probe fetches its page from the first;
/// while a portal's window is open these and the portal's own host are the only names resolved
/// through the network's DNS server (docs/dns.md).
inline constexpr std::array<std::string_view, 3> nomesTesteConectividade = {
    "www.msftconnecttest.com", "ipv6.msftconnecttest.com", "dns.msftncsi.com"};
/// The page the captive-portal probe fetches, over plain HTTP, from the first of those names.
inline constexpr std::string_view caminhoTesteConectividade = "/connecttest.txt";
/// The addresses on which the service opens the DNS proxy, in this order.
inline constexpr std::array<std::string_view, 2> enderecosProxy = {"127.0.0.1:53", "[::1]:53"};
/// Name of the program folder and of the data folder.
inline constexpr std::string_view nomePasta = "Tessora";
/// The executable's file name.
inline constexpr std::string_view nomeExecutavel = "tessora.exe";

// ---- What the installation registers and the uninstall removes ------------------------------
// Written by the setup's helper and read or deleted by the service: both programs take them
// from here, so that an uninstall never leaves behind an entry that the setup made.

/// The mode words of the command line: the service, the tray companion, the uninstall page.
inline constexpr std::string_view palavraServico = "servico";
inline constexpr std::string_view palavraBandeja = "bandeja";
inline constexpr std::string_view palavraDesinstalar = "desinstalar";
/// The machine's Run key (HKEY_LOCAL_MACHINE) and the tray companion's start-up value in it.
inline constexpr std::string_view chaveExecutar =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr std::string_view valorBandeja = "TessoraBandeja";
/// The program's entry in the system's list of installed programs (HKEY_LOCAL_MACHINE).
inline constexpr std::string_view chaveDesinstalacao =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Tessora";
/// The update marker in the data folder: made before an update stops the service, so that the
/// stop sends "atualizando" instead of "parado".
inline constexpr std::string_view nomeMarcadorAtualizacao = "atualizando.flag";

}  // namespace tessora

// Plain DNS (RFC 1035, no encryption) to a list of servers, the way the proxy asks the home
// network's own server: over UDP, each server in turn, and again over TCP when the UDP answer was
// truncated.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "asio_inclusao.h"

namespace tessora {

/// How long one exchange may take.
struct PrazosDNSSimples {
  std::chrono::milliseconds porServidor{1000};  ///< for each server in turn
  std::chrono::milliseconds total{2000};        ///< for the whole exchange, every server included
};

/// Whether `resposta` answers `pergunta`: an answer (QR set) with the same identifier and the same
/// first question, the name's letter case aside.
bool respostaCombina(std::string_view pergunta, std::string_view resposta);

/// Sends `q` (which needs a usable first question) to each server in order, under an identifier
/// of its own from a fresh socket, until one answers; datagrams that do not answer the question
/// as sent are ignored. A truncated answer is asked again over TCP of the same server, and passed
/// on as it came when that fails. The answer carries q's identifier; nothing when no server
/// answered within the time limits.
asio::awaitable<std::optional<std::string>> perguntarDNSSimples(
    std::vector<asio::ip::udp::endpoint> servidores, std::string q, PrazosDNSSimples prazos = {});

}  // namespace tessora

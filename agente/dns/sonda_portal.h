// The captive-portal probe's two exchanges with the network, and the reading of their answers:
// an A query for the connectivity-test host (sent by the proxy to the network's DNS server), then
// one plain HTTP/1.1 GET of the connectivity-test page at the address found. A portal answers the
// GET with a redirect to its login page; the host of that redirect is what the probe reports.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "asio_inclusao.h"

namespace tessora {

/// How long the probe's GET may take, from the connect to the end of the answer's headers.
inline constexpr std::chrono::seconds prazoSondaPortal{5};
/// The most of the GET's answer that is read: the status line and the headers are enough.
inline constexpr size_t maiorRespostaSondaPortal = 8192;

/// A recursive A query (class IN) for `nome`, with identifier `id`.
std::string perguntaA(std::string_view nome, uint16_t id);
/// The first IPv4 address among a DNS answer's A records (RCODE 0 only), or nothing.
std::optional<asio::ip::address_v4> primeiroEnderecoA(std::string_view resposta);

/// The host that an HTTP answer's head (status line and headers) redirects to: for a 301, 302,
/// 303, 307 or 308 with a Location that is an http or https URL, its host in lower case (an IPv6
/// literal without brackets); a relative Location stays on `hostPedido`. Nothing when the answer
/// is no redirect, or the host is neither a plain DNS name nor an IP literal.
std::optional<std::string> hostRedirecionamento(std::string_view cabecalho,
                                                std::string_view hostPedido);

/// GET http://`host``caminho` at `ip`:`porta`, within `prazo`, no redirect followed: the host
/// the answer redirects to, or nothing (no redirect, no answer, any error).
asio::awaitable<std::optional<std::string>> sondarPortal(asio::ip::address_v4 ip, uint16_t porta,
                                                         std::string host, std::string caminho,
                                                         std::chrono::milliseconds prazo);

}  // namespace tessora

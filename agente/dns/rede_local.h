// The home network's own names: which queries go to the network's DNS server instead of the
// filtering resolver, and which of its answers the client may have. The network's server is
// trusted with names that only it can know, never with a way around the filter: an answer is
// passed on only when every address in it stays inside private, link-local or loopback space.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tessora {

/// Whether a query for `nome` (as nomePergunta gives it: lower-case, dotted, no final dot) is the
/// home network's: a name under .lan, .home.arpa, .home, .internal or .localdomain, under one of
/// the adapters' DNS `sufixos` of two labels or more, or in a private range's reverse zone.
bool nomeDaRede(std::string_view nome, const std::vector<std::string>& sufixos);

/// What the client gets for the network server's `resposta` to `q`: the answer itself when each
/// of its records is allowed (A and AAAA private, link-local or loopback; CNAME and DNAME to a
/// home network name; types that carry no address), otherwise the empty answer to q.
std::string filtrarRespostaRede(std::string_view q, std::string_view resposta,
                                const std::vector<std::string>& sufixos);

}  // namespace tessora

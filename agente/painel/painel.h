// The local panel: a small HTTP server on the loopback address that serves the two pages, their
// font and a JSON interface of three endpoints (the status, linking and uninstalling). The rules
// of every answer live in portable code here and in painel.cpp; the HTTP server itself is in
// servidor_painel.cpp and nothing of its library shows through this header.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config.h"
#include "erro.h"
#include "json.h"

namespace tessora {

/// The three actions of the service that the panel calls.
struct AcoesPainel {
  /// The status report; a new map on every call.
  std::function<ObjetoJSON()> Status;
  /// Links the computer with the code and the computer's name.
  std::function<Erro(const std::string& codigo, const std::string& nome)> Vincular;
  /// Uninstalls with the PIN.
  std::function<Erro(const std::string& pin)> Desinstalar;
};

// ---- The rules of the answers, without the HTTP server -----------------------------------------

/// What the panel looks at in a request.
struct PedidoPainel {
  std::string metodo;
  std::string caminho;                ///< the path, without the query
  std::optional<std::string> host;    ///< the Host header
  std::optional<std::string> tipo;    ///< the first Content-Type value
  std::optional<std::string> origem;  ///< the first Origin value
  std::string par;                    ///< the peer's address, "host:port" ("[::1]:port" for IPv6)
};

/// An answer: status, headers in order, body.
struct RespostaPainel {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> cabecalhos;
  std::string corpo;      ///< owned bytes; empty when `fixo` holds the body
  std::string_view fixo;  ///< an embedded page or font, sent without a copy

  std::string_view bytes() const { return fixo.empty() ? std::string_view(corpo) : fixo; }
  /// The value of a header, or nothing.
  std::optional<std::string> cabecalho(std::string_view nome) const;
};

/// Where and how the server listens, and what it reads the host name from.
struct ConfigPainel {
  /// "127.0.0.1:PORT"; port 0 picks a free port (tests).
  std::string endereco = std::string(enderecoPainel);
  /// Time allowed for a whole request, headers and body, from the moment its connection was
  /// accepted; the connection is dropped when it runs out.
  std::chrono::milliseconds limitePedido{5000};
  /// Bytes allowed for the request line and the headers, all together.
  size_t limiteBytesCabecalhos = size_t{16} * 1024;
  /// Connections served at the same time; further ones wait, up to as many again.
  size_t conexoesSimultaneas = 16;
  /// The suggested name of this computer (nomeComputador; replaced in tests).
  std::function<std::string()> nomeComputador;
};

/// The largest action body that is decoded; a longer one is decoded as empty.
inline constexpr size_t limiteCorpoPainel = 4096;

/// Whether an action request is a JSON POST made on this computer, by the panel's own pages or by
/// a program that sends no Origin. `porta` is the panel's listening port.
bool pedidoLocal(const PedidoPainel& pedido, int porta);

/// Whether the Host header names the panel itself ("127.0.0.1:PORT" or "localhost:PORT"); any
/// other host means a page of another site reached the panel through its own name.
bool hostDoPainel(const PedidoPainel& pedido, int porta);

/// `valor` as the panel's JSON answer: compact, keys in byte order, "<", ">", "&", U+2028 and
/// U+2029 escaped, one line feed after it; Content-Type "application/json".
RespostaPainel jsonResp(int status, const ObjetoJSON& valor);

/// A page with the page headers.
RespostaPainel escreverPagina(std::string_view pagina);

/// The answer to a request that needs no body: everything but an accepted action. Nothing when
/// the request is an action that pedidoLocal accepted, whose body must then be read.
std::optional<RespostaPainel> responderSemCorpo(const PedidoPainel& pedido, int porta,
                                                const AcoesPainel& acoes,
                                                const std::function<std::string()>& nome);

/// The answer to an accepted action, given its body (`excedeu`: the body was over the limit).
RespostaPainel responderAcao(const PedidoPainel& pedido, std::string_view corpo, bool excedeu,
                             const AcoesPainel& acoes);

// ---- The server --------------------------------------------------------------------------------

/// The panel's HTTP server, configured but not yet listening.
class Painel {
 public:
  explicit Painel(AcoesPainel acoes, ConfigPainel config = {});
  ~Painel();
  Painel(const Painel&) = delete;
  Painel& operator=(const Painel&) = delete;

  /// Opens the listening socket; an error when the address cannot be bound.
  Erro ouvir();
  /// The port it listens on (after ouvir).
  int porta() const;
  /// Serves until parar; an error when serving ended with a failure.
  Erro servir();
  /// ouvir, then servir.
  Erro ouvirEServir();
  /// Stops serving (tests; the service never stops its panel).
  void parar();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tessora

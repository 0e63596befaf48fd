// The pinned HTTPS client through which the service reaches the online service (DNS-over-HTTPS
// forwarding and the agent API), and the three agent API calls.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "erro.h"
#include "json.h"

namespace tessora {

// ---- HTTPS client --------------------------------------------------------------------------

/// One POST request.
struct PedidoHTTP {
  std::string url;
  std::vector<std::pair<std::string, std::string>> cabecalhos;  ///< name, value
  std::string corpo;        ///< sent whole, with its exact Content-Length
  size_t limiteCorpo = 0;   ///< at most this many bytes of the answer body are kept
  bool corpoSo200 = false;  ///< the body is read only when the status is 200
};

/// The answer to a request.
struct RespostaHTTP {
  int status = 0;
  std::string textoStatus;  ///< the status code and reason phrase, such as "404 Not Found"
  std::string corpo;        ///< at most limiteCorpo bytes
  Erro erroLeitura;         ///< an error met while reading the body (what was read is in corpo)
};

/// An HTTPS client that many tasks use at once.
class ClienteHTTP {
 public:
  using Concluir = std::function<void(Resultado<RespostaHTTP>)>;
  virtual ~ClienteHTTP() = default;
  /// Sends a request; `concluir` is called exactly once, on the client's own thread, with the
  /// answer or the error of the exchange. It must not block.
  virtual void enviar(PedidoHTTP pedido, Concluir concluir) = 0;
  /// Sends a request and waits for its answer.
  Resultado<RespostaHTTP> enviarEEsperar(PedidoHTTP pedido);
};

/// What a client pins: connections to these host names (letter case ignored) are dialled at the
/// IPv4 address without a name lookup, while TLS still checks the URL's host name.
struct ConfigCliente {
  std::vector<std::string> hostsFixados;
  std::string ipFixo;
  std::string
      arquivoCA;  ///< an extra trusted CA (PEM), for tests and developer tools; may be empty
};

/// A new client with the service's settings and the given pinning.
std::unique_ptr<ClienteHTTP> novoClienteHTTP(ConfigCliente config);
/// The process's client: hostDNS and hostAPI pinned at ipServico. Made on first use, never closed.
ClienteHTTP& clienteAPI();

// ---- Agent API -----------------------------------------------------------------------------

/// The answer to the link call.
struct respVinculo {
  std::string Token;
  std::string DnsID;
  std::string DohURL;
  std::string Dono;
};

/// The three calls of the agent API.
class APIAgente {
 public:
  virtual ~APIAgente() = default;
  virtual Resultado<respVinculo> apiVincular(const std::string& codigo,
                                             const std::string& nome) = 0;
  virtual Erro apiSinal(const std::string& token, bool protegido, const std::string& motivo) = 0;
  virtual Erro apiDesinstalar(const std::string& token, const std::string& pin) = 0;
};

/// The agent API at `urlBase` (no trailing slash) through `cliente`.
std::unique_ptr<APIAgente> novaAPIAgente(ClienteHTTP& cliente, std::string urlBase);
/// The process's agent API: urlAPI through clienteAPI().
APIAgente& apiAgente();

}  // namespace tessora

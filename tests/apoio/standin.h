// Starts the stand-in for the online service (tools/standin/standin.js) for one test and drives it
// through its control port. The process lives exactly as long as the StandIn object. Failures to
// start or to talk to it throw std::runtime_error, which the test framework reports as a failure.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessora::teste {

using Cabecalhos = std::vector<std::pair<std::string, std::string>>;

/// Which server certificate the stand-in presents.
enum class Certificado {
  bom,     ///< dns.tessora.test, api.tessora.test and *.tessora.test
  errado,  ///< outro.invalid only
};

/// How to start the stand-in.
struct OpcoesStandIn {
  std::string endereco = "127.0.0.1";  ///< address of the HTTPS port (its port is ephemeral)
  Certificado certificado = Certificado::bom;
};

/// One scripted answer, served once for its path.
struct RespostaRoteiro {
  int status = 200;
  Cabecalhos cabecalhos{};
  std::string corpo{};    ///< any bytes
  int atrasoMs = 0;       ///< wait before the status line
  int atrasoCorpoMs = 0;  ///< send the headers at once, the body after this long
  bool gzip = false;
  bool derrubar = false;  ///< close the connection instead of answering
};

/// A fault of the DNS-over-HTTPS resolver for every query (the defaults are the normal answer).
struct FalhaDoH {
  int status = 200;
  std::string corpo = "normal";  ///< "normal", "curto" (11 bytes) or "enorme" (`tamanho` bytes)
  int tamanho = 70000;
  int atrasoMs = 0;
  bool derrubar = false;
  bool gzip = false;
  int vezes = 0;  ///< only the next this many queries; 0 until switched off
};

/// One request as it reached the HTTPS port.
struct PedidoGravado {
  std::string metodo;
  std::string caminho;     ///< without the query string
  std::string url;         ///< as sent, query string included
  std::string versao;      ///< "2" or "1.1"
  std::string sni;         ///< the TLS server name; empty when the client sent none
  std::string autoridade;  ///< :authority on HTTP/2, Host on HTTP/1.1
  int conexao = 0;         ///< number of the TLS connection that carried it
  Cabecalhos cabecalhos;   ///< names lower-cased, in the order received
  std::string corpo;       ///< the exact bytes

  /// The value of the first header of that (lower-case) name, or null.
  const std::string* cabecalho(std::string_view nome) const;
};

/// The stand-in's counters since start or the last limpar().
struct Contadores {
  int tcp = 0;
  int conexoes = 0;  ///< TLS handshakes completed
  int h2 = 0;
  int http1 = 0;
  int falhasTLS = 0;
  int pedidos = 0;
  int abertas = 0;  ///< TLS connections open now
};

/// Folder of the test CA and certificates (ca.pem, servidor.pem, ...), made on first use.
const std::string& pastaCertificados();

/// A running stand-in.
class StandIn {
 public:
  explicit StandIn(OpcoesStandIn opcoes = {});
  ~StandIn();
  StandIn(const StandIn&) = delete;
  StandIn& operator=(const StandIn&) = delete;

  int portaHTTPS() const { return portaHTTPS_; }
  int portaControle() const { return portaControle_; }
  const std::string& endereco() const { return opcoes_.endereco; }
  /// The CA file that a client must trust.
  std::string arquivoCA() const;
  /// "https://HOST:PORT" followed by the path.
  std::string url(std::string_view host, std::string_view caminho) const;

  /// The requests recorded so far whose path starts with the prefix, in arrival order.
  std::vector<PedidoGravado> pedidos(std::string_view prefixo = "") const;
  /// Back to the state after start: no records, counters, scripts or fault.
  void limpar();
  /// Queues an answer for the path.
  void roteiro(std::string_view caminho, const RespostaRoteiro& resposta);
  /// Switches a resolver fault on for every query.
  void falhaDoH(const FalhaDoH& falha);
  /// Normal resolver answers again.
  void semFalhaDoH();
  Contadores contadores() const;
  /// Closes every open TLS connection of the HTTPS port.
  void fecharConexoes();
  /// What the process wrote to its standard error so far.
  std::string registro() const;

 private:
  /// One request to the control port; returns the status and the body.
  std::pair<int, std::string> controle(std::string_view metodo, std::string_view caminho,
                                       std::string_view corpo = "") const;
  void exigir(int esperado, const std::pair<int, std::string>& resposta,
              std::string_view oque) const;
  void esperarPronto();
  void parar();

  OpcoesStandIn opcoes_;
  pid_t pid_ = -1;
  int entrada_ = -1;  ///< our end of the process's standard input; closing it ends the process
  int saida_ = -1;    ///< our end of its standard output
  std::string arquivoRegistro_;
  int portaHTTPS_ = 0;
  int portaControle_ = 0;
};

}  // namespace tessora::teste

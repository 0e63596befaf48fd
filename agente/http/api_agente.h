// The three calls of the agent API (link, heartbeat, uninstall) over the pinned HTTPS client, and
// the decoding of their answers.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cliente_https.h"
#include "erro.h"
#include "json.h"

namespace tessora {

/// The answer to the link call.
struct respVinculo {
  std::string Token;
  std::string DnsID;
  std::string DohURL;
  std::string Dono;
};

/// Why a heartbeat is sent.
enum class MotivoSinal {
  iniciou,      ///< the service started, or the computer was just linked
  periodico,    ///< every 5 minutes, and after a resume
  parado,       ///< the service stops
  atualizando,  ///< the service stops for an update
  suspenso,     ///< the machine suspends
  desligando,   ///< the machine shuts down
};
/// The reason's word, as the request's body and the log write it ("iniciou", "periodico", ...).
std::string_view textoMotivo(MotivoSinal motivo);

/// The message of every API call that got no answer.
inline constexpr std::string_view msgSemConexao =
    "Sem conexão com o servidor do Tessora. Confira a internet e tente de novo.";

/// The three calls of the agent API. Errors that carry an HTTP status (or 0 when no answer came)
/// are `erroAPI`s; a success answer that does not decode gives the decoder's plain error.
class APIAgente {
 public:
  virtual ~APIAgente() = default;
  /// Links the computer: POST /agent/vincular, never with a token.
  virtual Resultado<respVinculo> apiVincular(const std::string& codigo,
                                             const std::string& nome) = 0;
  /// The heartbeat: POST /agent/heartbeat.
  virtual Erro apiSinal(const std::string& token, bool protegido, MotivoSinal motivo) = 0;
  /// Asks to uninstall with the PIN: POST /agent/desinstalar.
  virtual Erro apiDesinstalar(const std::string& token, const std::string& pin) = 0;
};

/// Where an answer body is decoded: each field is filled from the JSON member of its name.
struct CampoResposta {
  std::string_view nome;
  std::string* destino;
};

/// Decodes a success answer into a record of text fields (none, for an answer whose content is
/// not used): the body must be one JSON object or null; member names match leniently; null leaves
/// a field empty; a member of another type fails.
Erro decodificarResposta(std::string_view corpo, const std::vector<CampoResposta>& campos);

/// POSTs `corpo` as JSON to `urlBase` + `caminho` and turns every failure into the error the user
/// sees. `campos` null: the success answer is not read at all.
Erro postAPI(ClienteHTTP& cliente, std::string_view urlBase, std::string_view caminho,
             const std::string& token, const ObjetoJSON& corpo,
             const std::vector<CampoResposta>* campos);

/// The agent API at `urlBase` (no trailing slash) through `cliente`.
std::unique_ptr<APIAgente> novaAPIAgente(ClienteHTTP& cliente, std::string urlBase);
/// The process's agent API: urlAPI through clienteAPI().
APIAgente& apiAgente();

}  // namespace tessora

// The agent API: three JSON POSTs through the pinned client, and the one place that turns their
// failures into the messages the user reads.
#include "api_agente.h"

#include <cstdio>

#include "config.h"
#include "texto.h"

namespace tessora {
namespace {

// A success answer is read up to this size; beyond it the answer as a rule fails to decode.
constexpr size_t limiteRespostaAPI = size_t{1024} * 1024;

std::string msgStatus(int status) {
  char texto[64];
  std::snprintf(texto, sizeof texto, "O servidor respondeu %d.", status);
  return texto;
}

class APIAgenteHTTP final : public APIAgente {
 public:
  APIAgenteHTTP(ClienteHTTP& cliente, std::string urlBase)
      : cliente_(cliente), urlBase_(std::move(urlBase)) {}

  Resultado<respVinculo> apiVincular(const std::string& codigo, const std::string& nome) override {
    const ObjetoJSON corpo = {
        {"codigo", std::string(aparar(codigo))},
        {"nome", nome},
        {"plataforma", std::string("windows")},
        {"versao", std::string(versaoAgente)},
    };
    respVinculo r;
    const std::vector<CampoResposta> campos = {
        {"token", &r.Token}, {"dnsId", &r.DnsID}, {"dohUrl", &r.DohURL}, {"dono", &r.Dono}};
    // The link call carries no token, even on a computer that is already linked.
    if (Erro e = postAPI(cliente_, urlBase_, "/agent/vincular", "", corpo, &campos); !e.ok())
      return e;
    return r;
  }

  Erro apiSinal(const std::string& token, bool protegido, MotivoSinal motivo) override {
    const ObjetoJSON corpo = {
        {"motivo", std::string(textoMotivo(motivo))},
        {"protegido", protegido},
        {"versao", std::string(versaoAgente)},
    };
    const std::vector<CampoResposta> nenhum;
    return postAPI(cliente_, urlBase_, "/agent/heartbeat", token, corpo, &nenhum);
  }

  Erro apiDesinstalar(const std::string& token, const std::string& pin) override {
    const ObjetoJSON corpo = {{"pin", pin}};
    return postAPI(cliente_, urlBase_, "/agent/desinstalar", token, corpo, nullptr);
  }

 private:
  ClienteHTTP& cliente_;
  const std::string urlBase_;
};

}  // namespace

std::string_view textoMotivo(MotivoSinal motivo) {
  switch (motivo) {
    case MotivoSinal::iniciou:
      return "iniciou";
    case MotivoSinal::periodico:
      return "periodico";
    case MotivoSinal::parado:
      return "parado";
    case MotivoSinal::atualizando:
      return "atualizando";
    case MotivoSinal::suspenso:
      return "suspenso";
    case MotivoSinal::desligando:
      break;
  }
  return "desligando";
}

Erro decodificarResposta(std::string_view corpo, const std::vector<CampoResposta>& campos) {
  const std::optional<DocumentoJSON> doc = lerJSON(corpo);
  if (!doc) return Erro("A resposta do servidor não é um JSON válido.");
  if (doc->is_null()) return Erro();
  if (!doc->is_object()) return Erro("A resposta do servidor não é um objeto JSON.");
  for (const CampoResposta& campo : campos) {
    const DocumentoJSON* membro = membroJSON(*doc, campo.nome);
    if (membro == nullptr || membro->is_null()) continue;
    if (!membro->is_string()) {
      return Erro("A resposta do servidor traz \"" + std::string(campo.nome) +
                  "\" com um tipo inesperado.");
    }
    *campo.destino = membro->get_ref<const std::string&>();
  }
  return Erro();
}

Erro postAPI(ClienteHTTP& cliente, std::string_view urlBase, std::string_view caminho,
             const std::string& token, const ObjetoJSON& corpo,
             const std::vector<CampoResposta>* campos) {
  PedidoHTTP pedido;
  pedido.url = std::string(urlBase) + std::string(caminho);
  pedido.corpo = codificarObjeto(corpo);
  pedido.cabecalhos = {{"Content-Type", "application/json"},
                       {"User-Agent", std::string(agenteUsuario)}};
  if (!token.empty()) pedido.cabecalhos.emplace_back("Authorization", "Bearer " + token);
  pedido.limiteCorpo = limiteRespostaAPI;

  Resultado<RespostaHTTP> resposta = cliente.enviarEEsperar(std::move(pedido));
  // The cause is dropped on purpose: the user can act only on "no connection".
  if (!resposta.ok()) return Erro(erroAPI{0, std::string(msgSemConexao)});
  // A read error is not an answer's end: what arrived before it is used as it is.
  const RespostaHTTP& r = *resposta;

  if (r.status < 300) {
    if (campos == nullptr) return Erro();
    return decodificarResposta(r.corpo, *campos);
  }
  std::string erro;
  // A body that does not decode leaves the message empty: the fallback texts below take over.
  std::ignore = decodificarResposta(r.corpo, {{"erro", &erro}});
  return Erro(erroAPI{r.status, erro.empty() ? msgStatus(r.status) : erro});
}

std::unique_ptr<APIAgente> novaAPIAgente(ClienteHTTP& cliente, std::string urlBase) {
  return std::make_unique<APIAgenteHTTP>(cliente, std::move(urlBase));
}

APIAgente& apiAgente() {
  static APIAgente* const api = novaAPIAgente(clienteAPI(), std::string(urlAPI)).release();
  return *api;
}

}  // namespace tessora

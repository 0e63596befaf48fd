#include "painel.h"

#include <exception>
#include <sstream>

#include "endereco.h"
#include "nome_computador.h"
#include "recursos_painel.h"
#include "texto.h"

namespace tessora {

namespace {

const std::string erroRecusado = "Pedido recusado.";

RespostaPainel textoSimples(int status, std::string texto) {
  RespostaPainel r;
  r.status = status;
  r.cabecalhos = {{"Content-Type", "text/plain; charset=utf-8"},
                  {"X-Content-Type-Options", "nosniff"}};
  r.corpo = std::move(texto);
  return r;
}

// The first JSON value of the body; anything after it is not looked at. Nothing when the body
// does not start with a whole JSON value.
std::optional<DocumentoJSON> primeiroValor(std::string_view corpo) {
  try {
    std::istringstream entrada{std::string(corpo)};
    DocumentoJSON doc;
    entrada >> doc;  // stops after the first value
    return doc;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// A text field of a request record: empty unless the member is there and is a text.
std::string campoTexto(const std::optional<DocumentoJSON>& doc, std::string_view campo) {
  if (!doc) return {};
  const DocumentoJSON* m = membroJSON(*doc, campo);
  if (!m || !m->is_string()) return {};
  return m->get<std::string>();
}

}  // namespace

std::optional<std::string> RespostaPainel::cabecalho(std::string_view nome) const {
  for (const auto& [n, v] : cabecalhos) {
    if (iguaisSemCaixa(n, nome)) return v;
  }
  return std::nullopt;
}

bool pedidoLocal(const PedidoPainel& pedido, int porta) {
  if (pedido.metodo != "POST") return false;
  if (!pedido.tipo || pedido.tipo->compare(0, 16, "application/json") != 0) return false;
  const Resultado<HostPorta> par = separarHostPorta(pedido.par);
  if (!par.ok() || (par->host != "127.0.0.1" && par->host != "::1")) return false;
  if (!pedido.origem || pedido.origem->empty()) return true;
  const std::string p = std::to_string(porta);
  return *pedido.origem == "http://127.0.0.1:" + p || *pedido.origem == "http://localhost:" + p;
}

bool hostDoPainel(const PedidoPainel& pedido, int porta) {
  if (!pedido.host) return false;
  const std::string p = std::to_string(porta);
  return *pedido.host == "127.0.0.1:" + p || *pedido.host == "localhost:" + p;
}

RespostaPainel jsonResp(int status, const ObjetoJSON& valor) {
  RespostaPainel r;
  r.status = status;
  r.cabecalhos = {{"Content-Type", "application/json"}};
  r.corpo = codificarObjeto(valor);
  r.corpo += '\n';
  return r;
}

RespostaPainel escreverPagina(std::string_view pagina) {
  RespostaPainel r;
  r.cabecalhos = {{"Content-Type", "text/html; charset=utf-8"},
                  {"Cache-Control", "no-store"},
                  {"X-Frame-Options", "DENY"}};
  r.fixo = pagina;
  return r;
}

std::optional<RespostaPainel> responderSemCorpo(const PedidoPainel& pedido, int porta,
                                                const AcoesPainel& acoes,
                                                const std::function<std::string()>& nome) {
  // Every route, pages included: a page of another site that reached the panel through a name
  // of its own that resolves to this address must read nothing from it.
  if (!hostDoPainel(pedido, porta)) return textoSimples(421, "Host recusado.\n");

  const std::string& c = pedido.caminho;
  if (c == "/") return escreverPagina(paginaPainel);
  if (c == "/desinstalar") return escreverPagina(paginaDesinstalar);
  if (c == "/fonte.ttf") {
    RespostaPainel r;
    r.cabecalhos = {{"Content-Type", "font/ttf"}, {"Cache-Control", "max-age=86400"}};
    r.fixo = fontePainel;
    return r;
  }
  if (c == "/api/status") {
    ObjetoJSON status = acoes.Status();
    status["nomeSugerido"] = nome ? nome() : nomeComputador();
    return jsonResp(200, status);
  }
  if (c == "/api/vincular" || c == "/api/desinstalar") {
    if (!pedidoLocal(pedido, porta)) return jsonResp(403, {{"erro", erroRecusado}});
    return std::nullopt;
  }
  return textoSimples(404, "404 page not found\n");
}

RespostaPainel responderAcao(const PedidoPainel& pedido, std::string_view corpo, bool excedeu,
                             const AcoesPainel& acoes) {
  std::optional<DocumentoJSON> doc;
  if (!excedeu) doc = primeiroValor(corpo);
  Erro erro;
  if (pedido.caminho == "/api/vincular") {
    erro = acoes.Vincular(campoTexto(doc, "Codigo"), campoTexto(doc, "Nome"));
  } else {
    erro = acoes.Desinstalar(campoTexto(doc, "Pin"));
  }
  if (!erro.ok()) return jsonResp(400, {{"erro", erro.texto()}});
  return jsonResp(200, {{"ok", true}});
}

}  // namespace tessora

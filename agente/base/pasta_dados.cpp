#include "pasta_dados.h"

#include "log.h"
#include "pastas.h"

namespace tessora {

namespace {

// Deeper than anything the agent makes; a deeper tree was made by someone else, and its
// remainder is left locked out by the folders above it.
constexpr int profundidadeMaxima = 16;

void trancarConteudo(SistemaPastas& sistema, const std::string& pasta, int profundidade,
                     std::vector<std::string>& notas) {
  Resultado<std::vector<ItemPasta>> itens = sistema.listar(pasta);
  if (!itens.ok()) {
    notas.push_back("pasta de dados: não consegui listar " + pasta + ": " + itens.erro().texto());
    return;
  }
  for (const ItemPasta& item : itens.valor()) {
    const std::string caminho = juntarCaminho(pasta, item.nome);
    if (item.tipo == TipoItem::ponto) {
      Erro e = sistema.apagar(caminho);
      notas.push_back("pasta de dados: ponto de reanálise " + caminho +
                      (e.ok() ? " apagado" : " ficou: " + e.texto()));
      continue;
    }
    if (Erro e = sistema.definirDescritor(caminho, sddlItemDados); !e.ok()) {
      notas.push_back("pasta de dados: " + caminho + ": " + e.texto());
      continue;
    }
    if (item.tipo == TipoItem::pasta && profundidade < profundidadeMaxima) {
      trancarConteudo(sistema, caminho, profundidade + 1, notas);
    }
  }
}

}  // namespace

std::vector<std::string> trancarPastaDados(SistemaPastas& sistema, const std::string& pasta,
                                           std::string_view sufixo) {
  std::vector<std::string> notas;
  TipoItem tipo = sistema.tipo(pasta);
  if (tipo == TipoItem::ponto || tipo == TipoItem::arquivo) {
    // Someone put it there before the agent: whatever it leads to is theirs, not the agent's.
    const std::string destino = pasta + "." + std::string(sufixo);
    const char* oque = tipo == TipoItem::ponto ? "um ponto de reanálise" : "um arquivo";
    if (Erro e = sistema.mover(pasta, destino); e.ok()) {
      notas.push_back("pasta de dados: " + pasta + " era " + oque + "; movido para " + destino);
    } else if (Erro e2 = sistema.apagar(pasta); e2.ok()) {
      notas.push_back("pasta de dados: " + pasta + " era " + oque + "; apagado");
    } else {
      notas.push_back("pasta de dados: " + pasta + " é " + oque + " e não saiu: " + e2.texto());
      return notas;
    }
    tipo = sistema.tipo(pasta);
  }
  if (tipo == TipoItem::ausente) {
    if (Erro e = sistema.criarPasta(pasta, sddlPastaDados); !e.ok()) {
      notas.push_back("pasta de dados: não consegui criar " + pasta + ": " + e.texto());
    }
    return notas;
  }
  if (tipo != TipoItem::pasta) {
    notas.push_back("pasta de dados: " + pasta + " mudou enquanto era trancada");
    return notas;
  }
  // The folder first: from then on nobody else can add anything inside it while the rest is done.
  if (Erro e = sistema.definirDescritor(pasta, sddlPastaDados); !e.ok()) {
    notas.push_back("pasta de dados: " + pasta + ": " + e.texto());
    return notas;
  }
  trancarConteudo(sistema, pasta, 1, notas);
  return notas;
}

void prepararPastaDados(SistemaPastas& sistema, const std::string& pasta, std::string_view sufixo,
                        const std::function<void()>& abrirLog) {
  const std::vector<std::string> notas = trancarPastaDados(sistema, pasta, sufixo);
  abrirLog();
  for (const std::string& nota : notas)
    logar(nota);
}

}  // namespace tessora

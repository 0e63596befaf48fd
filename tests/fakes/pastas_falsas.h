// A file system of paths in memory for the data folder's lock-down: what each path is, what a
// test makes fail, and every call in order, with the descriptor it was given.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "pasta_dados.h"

namespace tessora::teste {

class PastasFalsas final : public SistemaPastas {
 public:
  std::map<std::string, TipoItem> itens;  ///< POSIX-style paths, as juntarCaminho makes them
  std::set<std::string> falhas;           ///< "operation path" that fails, e.g. "mover /d"
  std::vector<std::string> roteiro;       ///< "operation path [argument]", in order

  TipoItem tipo(const std::string& caminho) override {
    auto it = itens.find(caminho);
    return it == itens.end() ? TipoItem::ausente : it->second;
  }
  Resultado<std::vector<ItemPasta>> listar(const std::string& pasta) override {
    roteiro.push_back("listar " + pasta);
    if (falhas.contains("listar " + pasta)) return Erro("negado");
    std::vector<ItemPasta> r;
    for (const auto& [caminho, t] : itens) {
      if (caminho.size() > pasta.size() + 1 && caminho.rfind(pasta + "/", 0) == 0 &&
          caminho.find('/', pasta.size() + 1) == std::string::npos) {
        r.push_back({caminho.substr(pasta.size() + 1), t});
      }
    }
    return r;
  }
  Erro criarPasta(const std::string& pasta, std::string_view sddl) override {
    return passo("criar " + pasta + " " + std::string(sddl), "criar " + pasta,
                 [&] { itens[pasta] = TipoItem::pasta; });
  }
  Erro definirDescritor(const std::string& caminho, std::string_view sddl) override {
    return passo("descritor " + caminho + " " + std::string(sddl), "descritor " + caminho, [] {});
  }
  Erro mover(const std::string& de, const std::string& para) override {
    return passo("mover " + de + " " + para, "mover " + de, [&] {
      itens[para] = itens[de];
      itens.erase(de);
    });
  }
  Erro apagar(const std::string& caminho) override {
    return passo("apagar " + caminho, "apagar " + caminho, [&] { itens.erase(caminho); });
  }

 private:
  template <class F>
  Erro passo(std::string linha, const std::string& chave, F efeito) {
    roteiro.push_back(std::move(linha));
    if (falhas.contains(chave)) return Erro("negado");
    efeito();
    return Erro();
  }
};

}  // namespace tessora::teste

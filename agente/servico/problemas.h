// What keeps the computer from counting as protected, one short pt-BR sentence each, kept by the
// check that found it. The service holds one list; each check replaces its own sentences on every
// run, so a fixed problem leaves the list on the check's next run.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace tessora {

/// The checks that can put a problem on the list, in the order the list shows them.
enum class Verificacao { fimAFim, nrpt, hosts, portaPainel };

/// The list of problems; safe to use from any task.
class ListaProblemas {
 public:
  /// Replaces the sentences of one check (none: the check passed).
  void definir(Verificacao verificacao, std::vector<std::string> textos);
  /// Every sentence, check by check in the order of Verificacao.
  std::vector<std::string> textos() const;
  /// Whether no check has a problem.
  bool vazia() const;

 private:
  mutable std::mutex mu_;
  std::map<Verificacao, std::vector<std::string>> porVerificacao_;
};

}  // namespace tessora

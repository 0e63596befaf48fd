#include "politicas.h"

#include <mutex>
#include <string>

namespace tessora {

namespace {

constexpr uint32_t acessoAplicar = acessoConsultarValor | acessoDefinirValor;

// A value counts as right only when it reads back as the row's: a missing value, another type or
// a wrong length all lead to a write.
bool textoCerto(const std::optional<ValorRegistro>& lido, std::string_view esperado) {
  if (!lido) return false;
  auto texto = lerTextoRegistro(*lido);
  return texto && *texto == esperado;
}

bool numeroCerto(const std::optional<ValorRegistro>& lido, uint32_t esperado) {
  if (!lido) return false;
  auto numero = lerNumeroRegistro(*lido);
  return numero && static_cast<uint32_t>(*numero) == esperado;
}

template <class Politica, class Certo, class Valor>
void aplicar(Registro& registro, const Politica& p, Certo certo, Valor valor) {
  auto chave = registro.criarChave(std::string(p.chave), acessoAplicar);
  if (!chave.ok()) return;
  const std::string nome(p.nome);
  if (!certo((*chave)->ler(nome), p.valor)) std::ignore = (*chave)->escrever(nome, valor(p.valor));
}

void remover(Registro& registro, std::string_view caminho, std::string_view nome) {
  auto chave = registro.abrirChave(std::string(caminho), acessoDefinirValor);
  if (!chave.ok()) return;
  std::ignore = (*chave)->apagarValor(std::string(nome));
}

}  // namespace

void AplicarPoliticas(Registro& registro) {
  for (const PoliticaTexto& p : politicasTexto)
    aplicar(registro, p, textoCerto, valorTexto);
  for (const PoliticaNumero& p : politicasNumero)
    aplicar(registro, p, numeroCerto, valorNumero);
}

void RemoverPoliticas(Registro& registro) {
  for (const PoliticaTexto& p : politicasTexto)
    remover(registro, p.chave, p.nome);
  for (const PoliticaNumero& p : politicasNumero)
    remover(registro, p.chave, p.nome);
  std::ignore = registro.apagarChave(std::string(chaveDoHFirefox));
}

void PoliticasNavegador::AplicarPoliticas() {
  std::shared_lock aplicando(mu_);
  if (removendo_) return;
  tessora::AplicarPoliticas(registro_);
}

void PoliticasNavegador::RemoverPoliticas() {
  removendo_ = true;
  std::unique_lock exclusivo(mu_);
  tessora::RemoverPoliticas(registro_);
}

}  // namespace tessora

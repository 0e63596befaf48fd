// The data folder's lock-down over a file system in memory: the exact descriptors, what is done
// to a reparse point or a file where the folder belongs, an existing folder and everything in it,
// and the order against the log.
#include "pasta_dados.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>

#include "log.h"
#include "pastas_falsas.h"

namespace tessora {
namespace {

using teste::PastasFalsas;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

constexpr const char* pasta = "/dados/Tessora";
const std::string sddlPasta = "O:BAD:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";
const std::string sddlItem = "O:BAD:PAI(A;;FA;;;SY)(A;;FA;;;BA)";

TEST(PastaDados, Descritores) {
  // Owner Administrators; SYSTEM and Administrators full control, nothing else; protected, so
  // nothing from ProgramData is inherited; the folder's entries passed on to what is made inside.
  EXPECT_EQ(sddlPastaDados, sddlPasta);
  EXPECT_EQ(sddlItemDados, sddlItem);
}

TEST(PastaDados, Casos) {
  using T = TipoItem;
  const std::string p = pasta;
  const struct Caso {
    const char* nome;
    std::map<std::string, TipoItem> itens;
    std::set<std::string> falhas;
    std::vector<std::string> roteiro;
    std::vector<std::string> notas;
  } casos[] = {
      {"ausente: criada já trancada", {}, {}, {"criar " + p + " " + sddlPasta}, {}},
      {"junção: movida de lado e criada de novo",
       {{p, T::ponto}},
       {},
       {"mover " + p + " " + p + ".movida-7", "criar " + p + " " + sddlPasta},
       {"pasta de dados: " + p + " era um ponto de reanálise; movido para " + p + ".movida-7"}},
      {"junção que não se move: apagada (só o vínculo)",
       {{p, T::ponto}},
       {"mover " + p},
       {"mover " + p + " " + p + ".movida-7", "apagar " + p, "criar " + p + " " + sddlPasta},
       {"pasta de dados: " + p + " era um ponto de reanálise; apagado"}},
      {"junção que fica: nada é criado através dela",
       {{p, T::ponto}},
       {"mover " + p, "apagar " + p},
       {"mover " + p + " " + p + ".movida-7", "apagar " + p},
       {"pasta de dados: " + p + " é um ponto de reanálise e não saiu: negado"}},
      {"arquivo no lugar da pasta",
       {{p, T::arquivo}},
       {},
       {"mover " + p + " " + p + ".movida-7", "criar " + p + " " + sddlPasta},
       {"pasta de dados: " + p + " era um arquivo; movido para " + p + ".movida-7"}},
      {"existente: a pasta primeiro, depois cada item, sem seguir pontos",
       {{p, T::pasta},
        {p + "/estado.json", T::arquivo},
        {p + "/sub", T::pasta},
        {p + "/sub/x", T::arquivo},
        {p + "/tessora.log", T::ponto}},
       {},
       {"descritor " + p + " " + sddlPasta, "listar " + p,
        "descritor " + p + "/estado.json " + sddlItem, "descritor " + p + "/sub " + sddlItem,
        "listar " + p + "/sub", "descritor " + p + "/sub/x " + sddlItem,
        "apagar " + p + "/tessora.log"},
       {"pasta de dados: ponto de reanálise " + p + "/tessora.log apagado"}},
      {"pasta que não se deixa trancar: o conteúdo não é tocado",
       {{p, T::pasta}, {p + "/estado.json", T::arquivo}},
       {"descritor " + p},
       {"descritor " + p + " " + sddlPasta},
       {"pasta de dados: " + p + ": negado"}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    PastasFalsas f;
    f.itens = c.itens;
    f.falhas = c.falhas;
    const auto notas = trancarPastaDados(f, pasta, "movida-7");
    EXPECT_THAT(f.roteiro, ElementsAreArray(c.roteiro));
    EXPECT_THAT(notas, ElementsAreArray(c.notas));
  }
}

TEST(PastaDados, TrancadaAntesDoLogQueRecebeAsNotas) {
  PastasFalsas f;
  f.itens = {{pasta, TipoItem::ponto}};
  definirDestinoLog([&](std::string_view linha) {
    f.roteiro.push_back("log " + std::string(linha.substr(20, linha.size() - 21)));
  });
  prepararPastaDados(f, pasta, "movida-1", [&] { f.roteiro.push_back("abrir log"); });
  definirDestinoLog(
      [](std::string_view linha) { std::fwrite(linha.data(), 1, linha.size(), stderr); });
  const std::string p = pasta;
  EXPECT_THAT(
      f.roteiro,
      ElementsAre("mover " + p + " " + p + ".movida-1", "criar " + p + " " + sddlPasta, "abrir log",
                  "log pasta de dados: " + p + " era um ponto de reanálise; movido para " + p +
                      ".movida-1"));
}

}  // namespace
}  // namespace tessora

// The state file through the Win32 file calls, in a data folder whose path is not ASCII.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "config.h"
#include "estado.h"
#include "pasta_temporaria.h"
#include "pastas.h"
#include "sistema.h"

namespace tessora {
namespace {

TEST(EstadoWindows, GravaERecarregaNumaPastaNaoASCII) {
  // "ç", "ã" and two CJK characters: outside every ANSI code page at once.
  const teste::PastaTemporaria temporaria(L"tessora-estado-\u00e7\u00e3\u65e5\u672c");
  const std::wstring base = temporaria.caminho().wstring();
  ASSERT_EQ(_wputenv_s(L"ProgramData", base.c_str()), 0);
  const std::string arquivo = arqEstado();
  EXPECT_EQ(arquivo, juntarCaminho(juntarCaminho(variavelAmbiente("ProgramData"), "Tessora"),
                                   "estado.json"));

  estadoProcesso().CarregarEstado();
  EXPECT_FALSE(estadoProcesso().LerEstado().Vinculado());
  ASSERT_TRUE(estadoProcesso()
                  .AlterarEstado([](Estado& e) {
                    e.Token = "t";
                    e.Dono = "Jo\xC3\xA3o";
                    e.Originais["{B}"] = "10.0.0.1";
                  })
                  .ok());
  // The second change replaces an existing file.
  ASSERT_TRUE(estadoProcesso().AlterarEstado([](Estado& e) { e.Originais["{A}"] = ""; }).ok());

  auto lido = lerArquivo(arquivo);
  ASSERT_TRUE(lido.ok()) << lido.erro().texto();
  EXPECT_EQ(lido.valor(),
            "{\n  \"token\": \"t\",\n  \"dono\": \"Jo\xC3\xA3o\",\n  \"originais\": {\n"
            "    \"{A}\": \"\",\n    \"{B}\": \"10.0.0.1\"\n  }\n}");
  EXPECT_FALSE(arquivoExiste(arquivo + ".tmp"));

  ArmazemEstado outro;
  outro.CarregarEstado();
  EXPECT_EQ(outro.LerEstado(), estadoProcesso().LerEstado());

  // A temporary name taken by a folder makes the write fail and spares the file.
  ASSERT_TRUE(criarPastas(arquivo + ".tmp").ok());
  Erro erro = estadoProcesso().AlterarEstado([](Estado& e) { e.Nome = "PC"; });
  EXPECT_FALSE(erro.ok());
  EXPECT_EQ(estadoProcesso().LerEstado().Nome, "PC");
  auto depois = lerArquivo(arquivo);
  ASSERT_TRUE(depois.ok());
  EXPECT_EQ(depois.valor(), lido.valor());
}

}  // namespace
}  // namespace tessora

// The Win32 side of the general facilities, on Wine.
#include <gtest/gtest.h>

#include <cstdlib>

#include "config.h"
#include "pastas.h"
#include "sistema.h"

namespace tessora {
namespace {

TEST(PastasWindows, VariavelComBarraNoFim) {
  _putenv_s("ProgramFiles", "D:\\Apps\\");
  EXPECT_EQ(PastaPrograma(), "D:\\Apps\\Tessora");
  _putenv_s("ProgramData", "");
  EXPECT_EQ(PastaDados(), "C:\\ProgramData\\Tessora");
}

TEST(ArquivosWindows, GravacaoDuravelSubstituiODestino) {
  std::string pasta = juntarCaminho(variavelAmbiente("TEMP"), "tessora-teste-\xC3\xA7");
  ASSERT_TRUE(criarPastas(pasta).ok());
  std::string destino = juntarCaminho(pasta, "estado.json");
  ASSERT_TRUE(gravarArquivoDuravel(destino + ".tmp", destino, "velho").ok());
  ASSERT_TRUE(gravarArquivoDuravel(destino + ".tmp", destino, "novo").ok());
  auto lido = lerArquivo(destino);
  ASSERT_TRUE(lido.ok()) << lido.erro().texto();
  EXPECT_EQ(lido.valor(), "novo");
  EXPECT_FALSE(arquivoExiste(destino + ".tmp"));
  EXPECT_EQ(tamanhoArquivo(destino), 4u);
}

}  // namespace
}  // namespace tessora

// The Win32 side of the general facilities, on Wine.
#include <gtest/gtest.h>

#include <cstdlib>

#include "config.h"
#include "pasta_temporaria.h"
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
  const teste::PastaTemporaria pasta(u8"tessora-teste-\u00e7");
  std::string destino = juntarCaminho(pasta.texto(), "estado.json");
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

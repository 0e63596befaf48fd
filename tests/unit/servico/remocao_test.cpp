// The uninstall's decisions that need no service: which folders the removal command may delete,
// the command line itself, and the registry entries it removes.
#include "remocao.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "config.h"
#include "registro_falso.h"

namespace tessora {
namespace {

using ::testing::ElementsAre;

const std::vector<std::string> protegidas = {"C:\\Windows", "C:\\Windows\\System32"};

TEST(PastaParaApagar, SoPastasAbsolutasQueNaoSejamRaizNemDoWindows) {
  const struct Caso {
    std::string caminho;
    std::string esperado;  // the cleaned path, or "!" followed by the reason
  } casos[] = {
      {"C:\\Program Files\\Tessora", "C:\\Program Files\\Tessora"},
      {"d:/Dados/Tessora/", "d:\\Dados\\Tessora"},
      {"C:\\Program Files\\.\\x\\..\\Tessora", "C:\\Program Files\\Tessora"},
      {"C:\\Windows\\Temp\\Tessora", "C:\\Windows\\Temp\\Tessora"},  // inside is fine
      {"C:\\Users\\Ana (Cópia)\\Tessora", "C:\\Users\\Ana (Cópia)\\Tessora"},
      {"", "!caminho vazio"},
      {"Tessora", "!caminho relativo"},
      {"..\\Tessora", "!caminho relativo"},
      {"\\Tessora", "!caminho relativo"},
      {"C:Tessora", "!caminho relativo"},
      {" C:\\Tessora", "!caminho relativo"},
      {"\\\\servidor\\pasta\\Tessora", "!caminho de rede ou de dispositivo"},
      {"\\\\?\\C:\\Tessora", "!caminho de rede ou de dispositivo"},
      {"C:\\", "!raiz de unidade"},
      {"C:/", "!raiz de unidade"},
      {"E:\\\\", "!raiz de unidade"},
      {"C:\\Tessora\\..", "!raiz de unidade"},
      {"C:\\Windows", "!pasta do Windows"},
      {"c:\\WINDOWS\\", "!pasta do Windows"},
      {"C:\\Windows\\system32", "!pasta do Windows"},
      {"C:\\Windows\\System32\\drivers\\..", "!pasta do Windows"},
      {"C:\\Windows.", "!nome de pasta terminado em ponto ou espaço"},
      {"C:\\Windows \\Tessora", "!nome de pasta terminado em ponto ou espaço"},
      {"C:\\Win", "C:\\Win"},
      {"C:\\Tessora\\a:b", "!caractere que não cabe num nome de pasta"},
      {"C:\\Tess*", "!caractere que não cabe num nome de pasta"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.caminho);
    Resultado<std::string> r = pastaParaApagar(c.caminho, protegidas);
    if (c.esperado.starts_with("!")) {
      ASSERT_FALSE(r.ok()) << r.valor();
      EXPECT_EQ(r.erro().texto(), c.esperado.substr(1));
    } else {
      ASSERT_TRUE(r.ok()) << r.erro().texto();
      EXPECT_EQ(r.valor(), c.esperado);
    }
  }
  // A Windows folder below the root: the folder that holds it is refused too.
  EXPECT_EQ(pastaParaApagar("D:\\SO", {"D:\\SO\\Windows"}).erro().texto(), "pasta do Windows");
  EXPECT_TRUE(pastaParaApagar("D:\\SO\\Tessora", {"D:\\SO\\Windows", ""}).ok());
}

TEST(PastaParaApagar, CaracteresQueOCmdLeriaNaoChegamAoComando) {
  for (const std::string& caminho : std::vector<std::string>{
           "C:\\A\" & rd /s /q \"C:\\Tessora", "C:\\%SystemRoot%\\Tessora", "C:\\A&B\\Tessora",
           "C:\\A|B\\Tessora", "C:\\A<B\\Tessora", "C:\\A>B\\Tessora", "C:\\A^B\\Tessora",
           "C:\\A!PATH!\\Tessora", "C:\\A\nB\\Tessora", std::string("C:\\A\0B", 6)}) {
    SCOPED_TRACE(caminho);
    EXPECT_EQ(pastaParaApagar(caminho, protegidas).erro().texto(),
              "caractere que o cmd.exe interpretaria");
    const ComandoRemocao c =
        comandoRemocao("Tessora", caminho, "C:\\ProgramData\\Tessora", protegidas);
    EXPECT_EQ(c.linha,
              "cmd.exe /c \"ping -n 3 127.0.0.1 >nul & sc.exe stop Tessora & ping -n 4 127.0.0.1 "
              ">nul & taskkill /f /im tessora.exe & sc.exe delete Tessora & rd /s /q "
              "\"C:\\ProgramData\\Tessora\"\"");
    ASSERT_EQ(c.avisos.size(), 1u);
    EXPECT_TRUE(c.avisos[0].starts_with("remoção agendada sem apagar \"C:\\")) << c.avisos[0];
    EXPECT_EQ(c.avisos[0].find_first_of(std::string("\n\0", 2)), std::string::npos);
    EXPECT_TRUE(c.avisos[0].ends_with("\": caractere que o cmd.exe interpretaria")) << c.avisos[0];
  }
}

TEST(ComandoRemocao, TextoExatoComAsQuatroSubstituicoes) {
  const ComandoRemocao c = comandoRemocao("Tessora", "C:\\Program Files\\Tessora",
                                          "C:\\ProgramData\\Tessora", protegidas);
  EXPECT_EQ(
      c.linha,
      R"(cmd.exe /c "ping -n 3 127.0.0.1 >nul & sc.exe stop Tessora & ping -n 4 127.0.0.1 >nul & )"
      R"(taskkill /f /im tessora.exe & sc.exe delete Tessora & rd /s /q "C:\Program Files\Tessora" & )"
      R"(rd /s /q "C:\ProgramData\Tessora"")");
  EXPECT_TRUE(c.avisos.empty());

  const ComandoRemocao nenhuma = comandoRemocao("Tessora", "", "C:\\Windows", protegidas);
  EXPECT_EQ(
      nenhuma.linha,
      R"(cmd.exe /c "ping -n 3 127.0.0.1 >nul & sc.exe stop Tessora & ping -n 4 127.0.0.1 >nul & )"
      R"(taskkill /f /im tessora.exe & sc.exe delete Tessora")");
  EXPECT_THAT(nenhuma.avisos,
              ElementsAre("remoção agendada sem apagar \"\": caminho vazio",
                          "remoção agendada sem apagar \"C:\\Windows\": pasta do Windows"));
}

TEST(RemoverRegistros, ApagaOValorDaBandejaEAChaveDeDesinstalacao) {
  const std::string run(chaveExecutar);
  const std::string uninstall(chaveDesinstalacao);

  teste::RegistroFalso r;
  r.definir(run, "TessoraBandeja",
            valorTexto("\"C:\\Program Files\\Tessora\\tessora.exe\" bandeja"));
  r.definir(run, "OutroPrograma", valorTexto("outro.exe"));
  r.definir(uninstall, "DisplayName", valorTexto("Tessora"));
  removerRegistros(r);
  EXPECT_FALSE(r.valor(run, "TessoraBandeja"));
  EXPECT_TRUE(r.valor(run, "OutroPrograma"));
  EXPECT_FALSE(r.existe(uninstall));
  EXPECT_TRUE(r.existe("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall"));

  // Nothing there, or a key with a subkey: nothing deleted, nothing reported.
  teste::RegistroFalso vazio;
  removerRegistros(vazio);
  teste::RegistroFalso comSubchave;
  comSubchave.definir(uninstall + "\\Extra", "x", valorNumero(1));
  removerRegistros(comSubchave);
  EXPECT_TRUE(comSubchave.existe(uninstall));
}

}  // namespace
}  // namespace tessora

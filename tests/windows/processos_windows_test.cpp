// The hidden runner on Wine, against the recording stand-in (tests/wine/gravador.cpp) placed
// under chosen names in a folder put at the front of the PATH.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "pasta_temporaria.h"
#include "processos.h"
#include "sistema.h"
#include "win32.h"
// After windows.h, which it needs.
#include <shellapi.h>

namespace tessora {
namespace {

namespace fs = std::filesystem;

// The recorder built beside this test, seen through Wine's drive Z: (the Linux root).
fs::path gravadorConstruido() {
  std::string caminho = "Z:" TESSORA_BINARIOS "/tests/wine/gravador.exe";
  for (char& c : caminho) {
    if (c == '/') c = '\\';
  }
  return caminhoDe(caminho);
}

class ExecutorOculto : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(pasta_ / "naPath");
    fs::create_directories(pasta_ / "atual");
    ASSERT_TRUE(fs::exists(gravadorConstruido())) << gravadorConstruido();
    pathAntigo_ = variavelAmbiente("PATH");
    const std::string naPath = win32::estreito((pasta_ / "naPath").wstring());
    SetEnvironmentVariableW(L"PATH", win32::largo(naPath + ";" + pathAntigo_).c_str());
    SetEnvironmentVariableW(L"TESSORA_GRAVADOR", pasta_.wstring().c_str());
    GetCurrentDirectoryW(MAX_PATH, dirAntigo_);
  }
  void TearDown() override {
    SetCurrentDirectoryW(dirAntigo_);
    SetEnvironmentVariableW(L"PATH", win32::largo(pathAntigo_).c_str());
    SetEnvironmentVariableW(L"TESSORA_GRAVADOR", nullptr);
  }

  // Puts the recorder in a folder under a name (with its extension).
  void instalar(const fs::path& pasta, const std::wstring& nome) {
    fs::copy_file(gravadorConstruido(), pasta / nome, fs::copy_options::overwrite_existing);
  }
  void definirCodigo(const std::string& programa, const std::string& codigo) {
    std::string arquivo = win32::estreito((pasta_ / (programa + ".codigo")).wstring());
    ASSERT_TRUE(gravarArquivoDuravel(arquivo + ".tmp", arquivo, codigo).ok());
  }
  std::vector<std::string> gravados() {
    auto lido = lerArquivo(win32::estreito((pasta_ / "comandos.txt").wstring()));
    std::vector<std::string> linhas;
    if (!lido.ok()) return linhas;
    size_t i = 0;
    const std::string& texto = lido.valor();
    while (i < texto.size()) {
      size_t fim = texto.find('\n', i);
      if (fim == std::string::npos) fim = texto.size();
      linhas.push_back(texto.substr(i, fim - i));
      i = fim + 1;
    }
    return linhas;
  }

  teste::PastaTemporaria temporaria_{"tessora-processos"};
  fs::path pasta_ = temporaria_.caminho();
  std::string pathAntigo_;
  wchar_t dirAntigo_[MAX_PATH] = {};
};

TEST_F(ExecutorOculto, StatusDeSaida) {
  instalar(pasta_ / "naPath", L"saida.exe");
  const struct Caso {
    const char* codigo;  // nullptr: no control file
    bool falha;
  } casos[] = {{nullptr, false}, {"0", false}, {"1", true}, {"7", true}};
  for (const auto& c : casos) {
    if (c.codigo != nullptr) definirCodigo("saida", c.codigo);
    Erro e = executorSistema().executarOculto("saida", {"x"});
    EXPECT_EQ(!e.ok(), c.falha) << (c.codigo ? c.codigo : "none");
    if (c.falha) {
      EXPECT_NE(e.texto().find(c.codigo), std::string::npos) << e.texto();
    }
  }
  EXPECT_EQ(gravados().size(), std::size(casos));
}

TEST_F(ExecutorOculto, ProgramaForaDaPathNaoEIniciado) {
  // Found only in the current folder, or only as a batch file along the PATH: neither may run.
  instalar(pasta_ / "atual", L"sonaatual.exe");
  SetCurrentDirectoryW((pasta_ / "atual").wstring().c_str());
  SetEnvironmentVariableW(L"PATH", win32::largo(".;" + variavelAmbiente("PATH")).c_str());
  std::ofstream(pasta_ / "naPath" / "lote.cmd") << "@exit /b 0\r\n";
  for (const char* programa : {"inexistente", "sonaatual", "lote"}) {
    EXPECT_FALSE(executorSistema().executarOculto(programa, {}).ok()) << programa;
  }
  EXPECT_TRUE(gravados().empty());
}

TEST_F(ExecutorOculto, ArgumentosChegamIntactos) {
  instalar(pasta_ / "naPath", L"netsh.exe");
  const std::vector<std::string> argumentos = {
      "interface",
      "ipv4",
      "set",
      "dnsservers",
      "name=Rede \"da casa\" 2\\",  // spaces, quotes and a trailing backslash
      "",
      "a\tb",
      "C:\\pasta\\",
      "Conex\xC3\xA3o",  // Conexão
  };
  ASSERT_TRUE(netsh(executorSistema(), argumentos).ok());
  auto linhas = gravados();
  ASSERT_EQ(linhas.size(), 1u);
  // The program is named as the caller named it, not by the path it was found at.
  EXPECT_EQ(linhas[0].rfind("netsh ", 0), 0u) << linhas[0];

  int n = 0;
  const win32::MemoriaLocal<LPWSTR> lista(CommandLineToArgvW(win32::largo(linhas[0]).c_str(), &n));
  ASSERT_NE(lista, nullptr);
  std::vector<std::string> lidos;
  for (int i = 1; i < n; ++i)
    lidos.push_back(win32::estreito(lista.get()[i]));
  EXPECT_EQ(lidos, argumentos);
}

TEST_F(ExecutorOculto, SoONuloEHerdado) {
  // An inheritable handle of the service (a socket, a file) must not reach the child, which could
  // keep it open after the service closed it.
  instalar(pasta_ / "naPath", L"sonda.exe");
  SECURITY_ATTRIBUTES herdavel{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  win32::Handle evento(CreateEventW(&herdavel, TRUE, FALSE, nullptr));
  ASSERT_TRUE(evento.valido());
  const auto numero = std::to_wstring(reinterpret_cast<uintptr_t>(evento.get()));
  SetEnvironmentVariableW(L"TESSORA_GRAVADOR_SONDA", numero.c_str());
  Erro e = executorSistema().executarOculto("sonda", {});
  SetEnvironmentVariableW(L"TESSORA_GRAVADOR_SONDA", nullptr);
  ASSERT_TRUE(e.ok()) << e.texto();
  auto sonda = lerArquivo(win32::estreito((pasta_ / "sonda.txt").wstring()));
  ASSERT_TRUE(sonda.ok());
  EXPECT_EQ(sonda.valor(), "fechado");
}

}  // namespace
}  // namespace tessora

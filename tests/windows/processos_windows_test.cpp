// The hidden runner on Wine, against the recording stand-in (tests/wine/gravador.cpp) placed
// under chosen names in the system folder, where the runner takes every program from.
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
    wchar_t sistema[MAX_PATH + 1] = {};
    ASSERT_NE(GetSystemDirectoryW(sistema, MAX_PATH + 1), 0u);
    sistema_ = sistema;
  }
  void TearDown() override {
    SetCurrentDirectoryW(dirAntigo_);
    SetEnvironmentVariableW(L"PATH", win32::largo(pathAntigo_).c_str());
    SetEnvironmentVariableW(L"TESSORA_GRAVADOR", nullptr);
    std::error_code ec;
    for (const fs::path& p : instalados_)
      fs::remove(p, ec);
  }

  // Puts the recorder in a folder under a name (with its extension).
  void instalar(const fs::path& pasta, const std::wstring& nome) {
    fs::copy_file(gravadorConstruido(), pasta / nome, fs::copy_options::overwrite_existing);
  }
  // Puts the recorder in the system folder under a name no Windows program has, for this test.
  void instalarNoSistema(const std::wstring& nome) {
    instalar(sistema_, nome);
    instalados_.push_back(sistema_ / nome);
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
  fs::path sistema_;
  std::vector<fs::path> instalados_;
};

TEST_F(ExecutorOculto, StatusDeSaida) {
  instalarNoSistema(L"tessora-saida.exe");
  const struct Caso {
    const char* codigo;  // nullptr: no control file
    bool falha;
  } casos[] = {{nullptr, false}, {"0", false}, {"1", true}, {"7", true}};
  for (const auto& c : casos) {
    if (c.codigo != nullptr) definirCodigo("tessora-saida", c.codigo);
    Erro e = executorSistema().executarOculto("tessora-saida", {"x"});
    EXPECT_EQ(!e.ok(), c.falha) << (c.codigo ? c.codigo : "none");
    if (c.falha) {
      EXPECT_NE(e.texto().find(c.codigo), std::string::npos) << e.texto();
    }
  }
  EXPECT_EQ(gravados().size(), std::size(casos));
}

TEST_F(ExecutorOculto, SoProgramasDaPastaDoSistema) {
  // Found only in the current folder, only along the PATH (first in it, as an absolute folder),
  // given by a path, or a batch file in the system folder itself: none of them may run.
  instalar(pasta_ / "atual", L"tessora-soatual.exe");
  instalar(pasta_ / "naPath", L"tessora-sonapath.exe");
  SetCurrentDirectoryW((pasta_ / "atual").wstring().c_str());
  SetEnvironmentVariableW(L"PATH", win32::largo(".;" + variavelAmbiente("PATH")).c_str());
  std::ofstream(sistema_ / "tessora-lote.cmd") << "@exit /b 0\r\n";
  instalados_.push_back(sistema_ / "tessora-lote.cmd");
  const std::string caminho =
      win32::estreito((pasta_ / "naPath" / "tessora-sonapath.exe").wstring());
  for (const std::string& programa :
       {std::string("inexistente"), std::string("tessora-soatual"), std::string("tessora-sonapath"),
        std::string("tessora-lote.cmd"), caminho}) {
    EXPECT_FALSE(executorSistema().executarOculto(programa, {}).ok()) << programa;
  }
  EXPECT_TRUE(gravados().empty());
  // What the agent runs is there.
  for (const char* programa : {"netsh", "ipconfig", "icacls", "cmd.exe", "explorer.exe"}) {
    auto achado = localizarPrograma(programa);
    ASSERT_TRUE(achado.ok()) << programa << ": " << achado.erro().texto();
    EXPECT_TRUE(fs::path(achado.valor()).is_absolute()) << programa;
  }
}

TEST_F(ExecutorOculto, ArgumentosChegamIntactos) {
  instalarNoSistema(L"tessora-netsh.exe");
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
  ASSERT_TRUE(executorSistema().executarOculto("tessora-netsh", argumentos).ok());
  auto linhas = gravados();
  ASSERT_EQ(linhas.size(), 1u);
  // The program is named as the caller named it, not by the path it was found at.
  EXPECT_EQ(linhas[0].rfind("tessora-netsh ", 0), 0u) << linhas[0];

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
  instalarNoSistema(L"tessora-sonda.exe");
  SECURITY_ATTRIBUTES herdavel{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  win32::Handle evento(CreateEventW(&herdavel, TRUE, FALSE, nullptr));
  ASSERT_TRUE(evento.valido());
  const auto numero = std::to_wstring(reinterpret_cast<uintptr_t>(evento.get()));
  SetEnvironmentVariableW(L"TESSORA_GRAVADOR_SONDA", numero.c_str());
  Erro e = executorSistema().executarOculto("tessora-sonda", {});
  SetEnvironmentVariableW(L"TESSORA_GRAVADOR_SONDA", nullptr);
  ASSERT_TRUE(e.ok()) << e.texto();
  auto sonda = lerArquivo(win32::estreito((pasta_ / "sonda.txt").wstring()));
  ASSERT_TRUE(sonda.ok());
  EXPECT_EQ(sonda.valor(), "fechado");
}

}  // namespace
}  // namespace tessora

// The uninstall's Win32 side on Wine: the registry entries removed from the real registry, a real
// service disabled through the service manager, and the detached start of a program with its
// command line untouched, and of cmd.exe removing a folder whose path has spaces.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "config.h"
#include "pasta_temporaria.h"
#include "pastas.h"
#include "plataforma.h"
#include "remocao.h"
#include "sistema.h"
#include "win32.h"

namespace tessora {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Reads and writes of the test go straight to the 64-bit view, whatever the program's own view.
constexpr REGSAM vista64 = KEY_WOW64_64KEY;

using win32::HandleChave;
using win32::HandleServico;

void criarValor(const std::wstring& chave, const std::wstring& nome, const std::wstring& texto) {
  HKEY h = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, chave.c_str(), 0, nullptr, 0,
                            KEY_SET_VALUE | vista64, nullptr, &h, nullptr),
            ERROR_SUCCESS);
  const HandleChave aberta(h);
  RegSetValueExW(h, nome.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(texto.c_str()),
                 static_cast<DWORD>((texto.size() + 1) * sizeof(wchar_t)));
}

bool valorExiste(const std::wstring& chave, const std::wstring& nome) {
  return RegGetValueW(HKEY_LOCAL_MACHINE, chave.c_str(), nome.c_str(),
                      RRF_RT_ANY | RRF_SUBKEY_WOW6464KEY, nullptr, nullptr,
                      nullptr) == ERROR_SUCCESS;
}

bool chaveExiste(const std::wstring& chave) {
  HKEY h = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, chave.c_str(), 0, KEY_READ | vista64, &h) != ERROR_SUCCESS)
    return false;
  const HandleChave aberta(h);
  return true;
}

const std::wstring run = win32::largo(chaveExecutar);
const std::wstring uninstall = win32::largo(chaveDesinstalacao);

TEST(RemocaoWindows, RegistrosSaemDoRegistroNativo) {
  criarValor(run, L"TessoraBandeja", L"\"C:\\Program Files\\Tessora\\tessora.exe\" bandeja");
  criarValor(run, L"OutroProgramaTeste", L"outro.exe");
  criarValor(uninstall, L"DisplayName", L"Tessora");
  remocaoSistema().removerRegistros();
  EXPECT_FALSE(valorExiste(run, L"TessoraBandeja"));
  EXPECT_TRUE(valorExiste(run, L"OutroProgramaTeste"));
  EXPECT_FALSE(chaveExiste(uninstall));

  // A second run finds nothing and reports nothing; a key with a subkey stays.
  remocaoSistema().removerRegistros();
  criarValor(uninstall + L"\\Extra", L"x", L"y");
  remocaoSistema().removerRegistros();
  EXPECT_TRUE(chaveExiste(uninstall));

  RegDeleteKeyExW(HKEY_LOCAL_MACHINE, (uninstall + L"\\Extra").c_str(), vista64, 0);
  RegDeleteKeyExW(HKEY_LOCAL_MACHINE, uninstall.c_str(), vista64, 0);
  HKEY h = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, run.c_str(), 0, KEY_SET_VALUE | vista64, &h) ==
      ERROR_SUCCESS) {
    const HandleChave aberta(h);
    RegDeleteValueW(h, L"OutroProgramaTeste");
  }
}

std::vector<unsigned char> configuracao(SC_HANDLE servico) {
  DWORD tamanho = 0;
  QueryServiceConfigW(servico, nullptr, 0, &tamanho);
  std::vector<unsigned char> buf(tamanho + sizeof(QUERY_SERVICE_CONFIGW));
  EXPECT_TRUE(QueryServiceConfigW(servico, reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buf.data()),
                                  static_cast<DWORD>(buf.size()), &tamanho));
  return buf;
}

TEST(RemocaoWindows, ServicoFicaDesativadoComORestoComoEstava) {
  const wchar_t* nome = L"TessoraTesteRemocao";
  HandleServico gerente(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  ASSERT_TRUE(gerente) << GetLastError();
  if (HandleServico velho(OpenServiceW(gerente.get(), nome, DELETE)); velho) {
    DeleteService(velho.get());
  }
  HandleServico servico(CreateServiceW(gerente.get(), nome, L"Tessora (teste)", SERVICE_ALL_ACCESS,
                                       SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START,
                                       SERVICE_ERROR_NORMAL,
                                       L"\"C:\\Program Files\\Tessora\\tessora.exe\" servico",
                                       nullptr, nullptr, nullptr, nullptr, nullptr));
  ASSERT_TRUE(servico) << GetLastError();
  SC_ACTION reiniciar[] = {{SC_ACTION_RESTART, 5000}, {SC_ACTION_RESTART, 5000}};
  SERVICE_FAILURE_ACTIONSW acoes{86400, nullptr, nullptr, 2, reiniciar};
  ChangeServiceConfig2W(servico.get(), SERVICE_CONFIG_FAILURE_ACTIONS, &acoes);

  const Erro erro = remocaoSistema().desativarServico(win32::estreito(nome));
  EXPECT_TRUE(erro.ok()) << erro.texto();

  auto buf = configuracao(servico.get());
  const auto* c = reinterpret_cast<const QUERY_SERVICE_CONFIGW*>(buf.data());
  EXPECT_EQ(c->dwStartType, static_cast<DWORD>(SERVICE_DISABLED));
  EXPECT_EQ(c->dwServiceType, static_cast<DWORD>(SERVICE_WIN32_OWN_PROCESS));
  EXPECT_EQ(c->dwErrorControl, static_cast<DWORD>(SERVICE_ERROR_NORMAL));
  EXPECT_STREQ(c->lpBinaryPathName, L"\"C:\\Program Files\\Tessora\\tessora.exe\" servico");
  EXPECT_STREQ(c->lpDisplayName, L"Tessora (teste)");

  // Wine stores no failure actions at all; on Windows the list must now be empty.
  DWORD tamanho = 0;
  QueryServiceConfig2W(servico.get(), SERVICE_CONFIG_FAILURE_ACTIONS, nullptr, 0, &tamanho);
  std::vector<unsigned char> fa(tamanho + sizeof(SERVICE_FAILURE_ACTIONSW));
  if (QueryServiceConfig2W(servico.get(), SERVICE_CONFIG_FAILURE_ACTIONS, fa.data(),
                           static_cast<DWORD>(fa.size()), &tamanho)) {
    EXPECT_EQ(reinterpret_cast<const SERVICE_FAILURE_ACTIONSW*>(fa.data())->cActions, 0u);
  }

  EXPECT_TRUE(DeleteService(servico.get()));
  servico.reset();

  // A service that is not there: the error says which step failed.
  const Erro ausente = remocaoSistema().desativarServico("TessoraServicoQueNaoExiste");
  ASSERT_FALSE(ausente.ok());
  EXPECT_TRUE(ausente.texto().starts_with("OpenService: ")) << ausente.texto();
}

TEST(RemocaoWindows, PastasProtegidasTrazemAsDoWindows) {
  const auto pastas = remocaoSistema().pastasProtegidas();
  ASSERT_FALSE(pastas.empty());
  for (const auto& p : pastas) {
    EXPECT_FALSE(pastaParaApagar(p, pastas).ok()) << p;
    EXPECT_FALSE(pastaParaApagar(p + "\\..", pastas).ok()) << p;  // the drive or its parent
  }
  EXPECT_EQ(remocaoSistema().pastaPrograma(), PastaPrograma());
  EXPECT_EQ(remocaoSistema().pastaDados(), PastaDados());
}

fs::path gravadorConstruido() {
  std::string caminho = "Z:" TESSORA_BINARIOS "/tests/wine/gravador.exe";
  for (char& c : caminho) {
    if (c == '/') c = '\\';
  }
  return caminhoDe(caminho);
}

template <class Pronto>
bool esperar(Pronto pronto) {
  for (int i = 0; i < 300; ++i) {  // a guard against a hang, not a measure of speed
    if (pronto()) return true;
    std::this_thread::sleep_for(100ms);
  }
  return pronto();
}

class InicioDesanexado : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(pasta_ / "naPath");
    pathAntigo_ = variavelAmbiente("PATH");
    const std::string naPath = win32::estreito((pasta_ / "naPath").wstring());
    SetEnvironmentVariableW(L"PATH", win32::largo(naPath + ";" + pathAntigo_).c_str());
    SetEnvironmentVariableW(L"TESSORA_GRAVADOR", pasta_.wstring().c_str());
  }
  void TearDown() override {
    SetEnvironmentVariableW(L"PATH", win32::largo(pathAntigo_).c_str());
    SetEnvironmentVariableW(L"TESSORA_GRAVADOR", nullptr);
  }
  teste::PastaTemporaria temporaria_{"tessora-remocao"};
  fs::path pasta_ = temporaria_.caminho();
  std::string pathAntigo_;
};

TEST_F(InicioDesanexado, LinhaDeComandoChegaComoFoiEscrita) {
  ASSERT_TRUE(fs::exists(gravadorConstruido())) << gravadorConstruido();
  // Programs are taken from the system folder only: the recorder goes there for this test.
  wchar_t sistema[MAX_PATH + 1] = {};
  ASSERT_NE(GetSystemDirectoryW(sistema, MAX_PATH + 1), 0u);
  const fs::path sonda = fs::path(sistema) / "tessora-sonda-remocao.exe";
  fs::copy_file(gravadorConstruido(), sonda, fs::copy_options::overwrite_existing);
  struct Apagar {
    fs::path p;
    ~Apagar() {
      std::error_code ec;
      fs::remove(p, ec);
    }
  } apagar{sonda};
  const std::string linha =
      R"(tessora-sonda-remocao.exe /c "ping -n 3 127.0.0.1 >nul & rd /s /q "C:\Program Files\Tessora" & x"")";
  const Erro erro = remocaoSistema().iniciarDesanexado("tessora-sonda-remocao.exe", linha);
  ASSERT_TRUE(erro.ok()) << erro.texto();
  const std::string comandos = win32::estreito((pasta_ / "comandos.txt").wstring());
  ASSERT_TRUE(esperar([&] { return fs::exists(comandos); }));
  ASSERT_TRUE(esperar([&] {
    auto lido = lerArquivo(comandos);
    return lido.ok() && lido.valor() == linha + "\n";
  })) << lerArquivo(comandos).valor();

  const Erro ausente = remocaoSistema().iniciarDesanexado("nao-existe.exe", "nao-existe.exe");
  ASSERT_FALSE(ausente.ok());
  EXPECT_NE(ausente.texto().find("not found in the system folder"), std::string::npos)
      << ausente.texto();
  // Along the PATH is not where programs come from.
  fs::copy_file(gravadorConstruido(), pasta_ / "naPath" / "tessora-sonapath.exe");
  EXPECT_FALSE(
      remocaoSistema().iniciarDesanexado("tessora-sonapath.exe", "tessora-sonapath.exe").ok());
}

TEST_F(InicioDesanexado, CmdApagaPastasComEspacosEntreAspas) {
  const fs::path alvo1 = pasta_ / "Arquivos de Programas" / "Tessora";
  const fs::path alvo2 = pasta_ / "Dados do Programa" / "Tessora";
  for (const auto& p : {alvo1, alvo2}) {
    fs::create_directories(p / "sub");
    std::ofstream(p / "sub" / "estado.json") << "{}";
  }
  const std::vector<std::string> protegidas = remocaoSistema().pastasProtegidas();
  const std::string p1 = win32::estreito(alvo1.wstring());
  const std::string p2 = win32::estreito(alvo2.wstring());
  ASSERT_TRUE(pastaParaApagar(p1, protegidas).ok());
  // The command's own text, with a service name nobody has: its sc.exe steps fail and are passed
  // over, the way "&" passes over any failed step.
  ComandoRemocao c = comandoRemocao("TessoraNenhum", p1, p2, protegidas);
  ASSERT_TRUE(c.avisos.empty());
  // No waiting in this test: the two pings go.
  for (const std::string espera : {"ping -n 3 127.0.0.1 >nul & ", "ping -n 4 127.0.0.1 >nul & "}) {
    const auto pos = c.linha.find(espera);
    ASSERT_NE(pos, std::string::npos) << c.linha;
    c.linha.erase(pos, espera.size());
  }

  const Erro erro = remocaoSistema().iniciarDesanexado("cmd.exe", c.linha);
  ASSERT_TRUE(erro.ok()) << erro.texto();
  EXPECT_TRUE(esperar([&] { return !fs::exists(alvo1) && !fs::exists(alvo2); })) << c.linha;
  EXPECT_TRUE(fs::exists(pasta_ / "Arquivos de Programas"));
  EXPECT_TRUE(fs::exists(pasta_ / "Dados do Programa"));
}

}  // namespace
}  // namespace tessora

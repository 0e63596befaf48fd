// Quoting of Windows command lines, and the browser opener's fallback.
#include "processos.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessora {
namespace {

TEST(LinhaDeComando, CitacaoDoWindows) {
  const struct Caso {
    const char* item;
    const char* esperado;
  } casos[] = {
      {"", R"("")"},                                    // empty: two quotes
      {"interface", "interface"},                       // plain: unchanged
      {"Wi-Fi 2", R"("Wi-Fi 2")"},                      // a space encloses it
      {"a\tb", "\"a\tb\""},                             // so does a tab
      {R"(a"b)", R"(a\"b)"},                            // quote escaped, not enclosed
      {R"(a\"b)", R"(a\\\"b)"},                         // backslash before a quote doubled
      {R"(a\\"b)", R"(a\\\\\"b)"},                      // every one of them
      {R"(C:\pasta\)", R"(C:\pasta\)"},                 // trailing, not enclosed: unchanged
      {R"(C:\minha pasta\)", R"("C:\minha pasta\\")"},  // trailing, enclosed: doubled
      {R"(a\\ b\\)", R"("a\\ b\\\\")"},                 // inner ones stay, trailing ones double
      {R"(a\b)", R"(a\b)"},                             // not before a quote: unchanged
      {R"(Rede "casa" \)", R"("Rede \"casa\" \\")"},
      {"\"", R"(\")"},
  };
  for (const auto& c : casos) {
    EXPECT_EQ(citarArgumento(c.item), c.esperado) << "item: [" << c.item << "]";
  }
}

TEST(LinhaDeComando, ProgramaEArgumentosSeparadosPorUmEspaco) {
  EXPECT_EQ(linhaDeComando("netsh", {"interface", "ipv4", "set", "dnsservers", "name=Ethernet 2",
                                     "source=static", "address=127.0.0.1", "validate=no"}),
            R"(netsh interface ipv4 set dnsservers "name=Ethernet 2" source=static )"
            R"(address=127.0.0.1 validate=no)");
  EXPECT_EQ(linhaDeComando("ipconfig", {"/flushdns"}), "ipconfig /flushdns");
  EXPECT_EQ(linhaDeComando("prog", {}), "prog");
  EXPECT_EQ(linhaDeComando("prog", {"", "x"}), R"(prog "" x)");
}

TEST(Netsh, ExecutaNetshComOsMesmosArgumentos) {
  struct Gravador final : ExecutorComandos {
    std::string programa;
    std::vector<std::string> argumentos;
    Erro executarOculto(const std::string& p, const std::vector<std::string>& a) override {
      programa = p;
      argumentos = a;
      return Erro("exit status 1");
    }
  } executor;
  EXPECT_FALSE(netsh(executor, {"interface", "show"}).ok());
  EXPECT_EQ(executor.programa, "netsh");
  EXPECT_EQ(executor.argumentos, (std::vector<std::string>{"interface", "show"}));
}

// A starter that records every start and fails the programs it is told to.
struct IniciadorFalso final : IniciadorProcessos {
  struct Inicio {
    std::string programa;
    std::vector<std::string> argumentos;
    bool operator==(const Inicio&) const = default;
  };
  std::vector<std::string> falham;
  std::vector<Inicio> inicios;

  Erro iniciar(const std::string& programa, const std::vector<std::string>& argumentos) override {
    inicios.push_back({programa, argumentos});
    for (const auto& f : falham) {
      if (f == programa) return Erro(programa + ": not found");
    }
    return Erro();
  }
};

TEST(AbrirURL, ExplorerPrimeiroERundll32SoQuandoEleNaoInicia) {
  using Inicio = IniciadorFalso::Inicio;
  const std::string url = "http://127.0.0.1:48653/desinstalar";
  const Inicio explorer{"explorer.exe", {url}};
  const Inicio rundll32{"rundll32", {"url.dll,FileProtocolHandler", url}};
  const struct Caso {
    std::vector<std::string> falham;
    std::vector<Inicio> esperados;
  } casos[] = {
      {{}, {explorer}},
      {{"explorer.exe"}, {explorer, rundll32}},
      {{"explorer.exe", "rundll32"}, {explorer, rundll32}},  // nothing more, nothing reported
  };
  for (const auto& c : casos) {
    IniciadorFalso iniciador;
    iniciador.falham = c.falham;
    AbrirURL(iniciador, url);
    EXPECT_EQ(iniciador.inicios, c.esperados) << c.falham.size();
  }
}

}  // namespace
}  // namespace tessora

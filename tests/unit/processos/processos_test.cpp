// Quoting of Windows command lines, and the browser opener's fallback.
#include "processos.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "executor_falso.h"
#include "iniciador_falso.h"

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
  teste::ExecutorFalso executor;
  executor.responder([](const teste::ExecutorFalso::Chamada&) { return Erro("exit status 1"); });
  EXPECT_FALSE(netsh(executor, {"interface", "show"}).ok());
  EXPECT_EQ(executor.chamadas(),
            (std::vector<teste::ExecutorFalso::Chamada>{{"netsh", {"interface", "show"}}}));
}

TEST(AbrirURL, ExplorerPrimeiroERundll32SoQuandoEleNaoInicia) {
  using Inicio = teste::IniciadorFalso::Inicio;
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
    teste::IniciadorFalso iniciador;
    iniciador.falham = c.falham;
    AbrirURL(iniciador, url);
    EXPECT_EQ(iniciador.inicios, c.esperados) << c.falham.size();
  }
}

}  // namespace
}  // namespace tessora

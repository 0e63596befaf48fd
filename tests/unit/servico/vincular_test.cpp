// Linking the computer, on the service object of the bench (made, not started): the agent API
// scripted, a real state file in the bench's folder and a clock fixed by the test.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>

#include "bancada_servico.h"
#include "nome_computador.h"

namespace tessora {
namespace {

using teste::Bancada;
using ::testing::ElementsAre;

// 2025-03-14T12:26:53Z
constexpr int64_t momentoTeste = 1'741'955'213;

// The zone of the process for one test.
class Fuso {
 public:
  explicit Fuso(const char* tz) {
    if (const char* antes = getenv("TZ")) antigo_ = antes;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~Fuso() {
    if (antigo_) {
      setenv("TZ", antigo_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  Fuso(const Fuso&) = delete;
  Fuso& operator=(const Fuso&) = delete;

 private:
  std::optional<std::string> antigo_;
};

// The bench's service, made but not started, with the test's moment on the clock.
struct BancadaVinculo : Bancada {
  BancadaVinculo() {
    relogio.definirParede(momentoTeste * 1'000'000'000);
    criar();
  }
  std::vector<std::pair<std::string, std::string>> vinculos() {
    std::lock_guard t(q.mu);
    return q.vinculos;
  }
};

TEST(Vincular, CodigoENome) {
  const std::string padrao = nomeComputador();
  const struct Caso {
    const char* nome;
    std::string codigo, nomePC;
    std::optional<std::pair<std::string, std::string>> enviado;  // nothing: refused locally
  } casos[] = {
      {"espaços em volta", " 123456 ", "Sala", std::pair{"123456", "Sala"}},
      {"tabulação e quebras", "\t123456\r\n", "Sala", std::pair{"123456", "Sala"}},
      {"espaços Unicode", "\u3000123456\u00a0", "Sala", std::pair{"123456", "Sala"}},
      {"5 dígitos", "12345", "Sala", std::nullopt},
      {"7 dígitos", "1234567", "Sala", std::nullopt},
      {"vazio", "", "Sala", std::nullopt},
      {"letras passam", "abcdef", "Sala", std::pair{"abcdef", "Sala"}},
      {"5 dígitos e um de dois bytes", "12345é", "Sala", std::nullopt},
      {"três de dois bytes", "ééé", "Sala", std::pair{"ééé", "Sala"}},
      {"nome vazio", "123456", "", std::pair{"123456", padrao}},
      {"nome só de espaços", "123456", " \t ", std::pair{"123456", padrao}},
      {"nome com espaços em volta", "123456", "  Sala 2  ", std::pair{"123456", "  Sala 2  "}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    BancadaVinculo b;
    Erro e = b.s->vincular(c.codigo, c.nomePC);
    b.esperarTarefas();
    if (!c.enviado) {
      EXPECT_EQ(e.texto(), msgCodigoInvalido);
      EXPECT_TRUE(b.vinculos().empty());
      EXPECT_EQ(b.contar("sinal"), 0u);
      EXPECT_FALSE(std::filesystem::exists(b.arquivo));
      continue;
    }
    EXPECT_TRUE(e.ok()) << e.texto();
    EXPECT_THAT(b.vinculos(), ElementsAre(*c.enviado));
    EXPECT_EQ(b.estado.LerEstado().Nome, c.enviado->second);
  }
}

TEST(Vincular, GravaOEstadoEDepoisManda_iniciou_SemEsperar) {
  Fuso fuso("<-03>3");
  BancadaVinculo b;
  {
    std::lock_guard t(b.q.mu);
    b.q.travarSinais = true;
  }
  Erro e = b.s->vincular("123456", "Sala");
  // The answer is back while the heartbeat is still held in the API.
  ASSERT_TRUE(e.ok()) << e.texto();
  b.q.esperar([&] { return b.q.sinaisEmCurso == 1; });
  EXPECT_EQ(b.q.contar("sinal"), 0u);
  b.q.abrirTravas();
  b.esperarTarefas();
  EXPECT_EQ(b.contar("sinal iniciou"), 1u);
  EXPECT_THAT(b.q.tokensSinais, ElementsAre("tok-novo"));

  const Estado esperado{.Token = "tok-novo",
                        .DnsID = "dns-77",
                        .DohURL = "https://dns.tessora.test/dns-query/a77",
                        .Nome = "Sala",
                        .Dono = "Dona <Maria>",
                        .VinculadoEm = "2025-03-14T09:26:53-03:00",
                        .Originais = {}};
  EXPECT_EQ(b.estado.LerEstado(), esperado);
  // The file, read back on its own, holds the same; the DNS proxy's next URL is the account's.
  ArmazemEstado relido([&] { return b.arquivo; });
  relido.CarregarEstado();
  EXPECT_EQ(relido.LerEstado(), esperado);
  EXPECT_EQ(relido.LerEstado().URLDoH(), "https://dns.tessora.test/dns-query/a77");
}

TEST(Vincular, HorarioNoFusoLocal) {
  const struct Caso {
    const char* tz;
    const char* esperado;
  } casos[] = {
      {"UTC0", "2025-03-14T12:26:53Z"},
      {"<-03>3", "2025-03-14T09:26:53-03:00"},
      {"<+0530>-5:30", "2025-03-14T17:56:53+05:30"},
      {"<-0930>9:30", "2025-03-14T02:56:53-09:30"},
      {"<+14>-14", "2025-03-15T02:26:53+14:00"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.tz);
    Fuso fuso(c.tz);
    BancadaVinculo b;
    ASSERT_TRUE(b.s->vincular("123456", "x").ok());
    b.esperarTarefas();
    EXPECT_EQ(b.estado.LerEstado().VinculadoEm, c.esperado);
  }
}

TEST(Vincular, RecusaDoServidorPassaIgualENadaMuda) {
  BancadaVinculo b;
  std::ofstream(b.arquivo) << R"({"nome":"antes"})";
  b.estado.CarregarEstado();
  b.q.erroVincular = Erro(erroAPI{400, "Código inválido ou vencido. Gere outro no app."});
  Erro e = b.s->vincular("123456", "Sala");
  b.esperarTarefas();
  EXPECT_EQ(e.texto(), "Código inválido ou vencido. Gere outro no app.");
  ASSERT_NE(e.comoErroAPI(), nullptr);
  EXPECT_EQ(e.comoErroAPI()->Status, 400);
  EXPECT_EQ(b.contar("sinal"), 0u);
  std::ifstream f(b.arquivo);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(f), {}), R"({"nome":"antes"})");
  EXPECT_EQ(b.estado.LerEstado().Nome, "antes");
}

TEST(Vincular, ComputadorVinculadoRecusaSemPedidoENadaMuda) {
  // Whatever the code, even a valid one: nothing reaches the server, the file keeps its bytes.
  for (const char* codigo : {"123456", " 654321 ", "1"}) {
    SCOPED_TRACE(codigo);
    BancadaVinculo b;
    b.vincular(R"(,"dohUrl":"https://dns.tessora.test/dns-query/a1","dono":"Ana")");
    b.estado.CarregarEstado();
    const auto antes = std::filesystem::last_write_time(b.arquivo);
    std::ifstream f0(b.arquivo);
    const std::string bytes(std::istreambuf_iterator<char>(f0), {});

    Erro e = b.s->acoesPainel().Vincular(codigo, "Outro");
    b.esperarTarefas();
    EXPECT_EQ(e.texto(), msgJaVinculado);
    EXPECT_TRUE(b.vinculos().empty());
    EXPECT_EQ(b.contar("sinal"), 0u);
    std::ifstream f(b.arquivo);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(f), {}), bytes);
    EXPECT_EQ(std::filesystem::last_write_time(b.arquivo), antes);
    EXPECT_EQ(b.estado.LerEstado().Token, teste::tokenTeste);
    EXPECT_EQ(b.estado.LerEstado().Dono, "Ana");
  }
}

TEST(Vincular, URLDoHForaDoServicoNaoEGravada) {
  const std::string host(hostDNS);
  const struct Caso {
    std::string url;
    bool aceita;
  } casos[] = {
      {"https://" + host + "/dns-query/a77", true},
      {"HTTPS://" + host + ":8443/dns-query", true},
      {"", true},  // the default resolver
      {"http://" + host + "/dns-query/a77", false},
      {"https://resolvedor.exemplo/dns-query", false},
      {"https://" + host + ".exemplo/dns-query", false},
      {"https://" + host + "@resolvedor.exemplo/dns-query", false},
      {"https://x@" + host + "/dns-query", false},
      {"https://" + host + ":/dns-query", false},
      {"https://" + host + ":443x/dns-query", false},
      {"ftp://" + host + "/dns-query", false},
      {"//" + host + "/dns-query", false},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.url);
    BancadaVinculo b;
    b.q.respostaVincular.DohURL = c.url;
    Erro e = b.s->vincular("123456", "Sala");
    b.esperarTarefas();
    if (c.aceita) {
      EXPECT_TRUE(e.ok()) << e.texto();
      EXPECT_EQ(b.estado.LerEstado().DohURL, c.url);
      continue;
    }
    EXPECT_EQ(e.texto(), msgURLDoHInvalida);
    EXPECT_FALSE(std::filesystem::exists(b.arquivo));
    EXPECT_FALSE(b.estado.LerEstado().Vinculado());
    EXPECT_EQ(b.contar("sinal"), 0u);
  }
}

TEST(Vincular, FalhaAoGravarNaoMandaSinal) {
  BancadaVinculo b;
  // A file where the state's folder should be: nothing can be written below it.
  std::ofstream(b.pasta + "/bloqueio") << "x";
  b.arquivo = b.pasta + "/bloqueio/estado.json";
  Erro e = b.s->vincular("123456", "Sala");
  b.esperarTarefas();
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(e.texto().rfind("não consegui salvar o vínculo: ", 0), 0u) << e.texto();
  EXPECT_GT(e.texto().size(), std::string("não consegui salvar o vínculo: ").size());
  EXPECT_EQ(b.contar("sinal"), 0u);
  // The change stays in memory: this run counts as linked.
  EXPECT_EQ(b.estado.LerEstado().Token, "tok-novo");
}

TEST(Vincular, AcoesDoPainelChamamOServico) {
  BancadaVinculo b;
  AcoesPainel a = b.s->acoesPainel();
  EXPECT_EQ(a.Vincular("1", "x").texto(), msgCodigoInvalido);
  ASSERT_TRUE(a.Vincular("123456", "Sala").ok());
  auto st = a.Status();
  EXPECT_EQ(std::get<bool>(st["vinculado"]), true);
  EXPECT_EQ(std::get<std::string>(st["dono"]), "Dona <Maria>");
}

}  // namespace
}  // namespace tessora

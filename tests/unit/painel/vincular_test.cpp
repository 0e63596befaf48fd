// Linking the computer, on the service object over a scripted agent API, a real state file in a
// temporary folder and a clock fixed by the test.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <filesystem>
#include <fstream>
#include <mutex>

#include "nome_computador.h"
#include "relogio_falso.h"
#include "remocao.h"
#include "retencao.h"
#include "servico.h"

namespace tessora {
namespace {

namespace fs = std::filesystem;

// 2025-03-14T12:26:53Z
constexpr int64_t momentoTeste = 1'741'955'213;

class APIRoteiro final : public APIAgente {
 public:
  Resultado<respVinculo> apiVincular(const std::string& codigo, const std::string& nome) override {
    std::lock_guard t(mu);
    vinculos.emplace_back(codigo, nome);
    if (!erro.empty()) return Erro(erroAPI{400, erro});
    return respVinculo{"tok-novo", "dns-77", "https://dns.tessora.test/dns-query/a77",
                       "Dona <Maria>"};
  }
  Erro apiSinal(const std::string& token, bool, const std::string& motivo) override {
    retencao.passar();
    std::lock_guard t(mu);
    sinais.push_back(token + " " + motivo);
    return Erro();
  }
  Erro apiDesinstalar(const std::string&, const std::string&) override { return Erro("não usado"); }

  std::mutex mu;
  std::vector<std::pair<std::string, std::string>> vinculos;
  std::vector<std::string> sinais;
  std::string erro;
  teste::Retencao retencao;
};

class ExecutorNulo final : public ExecutorComandos {
 public:
  Erro executarOculto(const std::string&, const std::vector<std::string>&) override {
    return Erro();
  }
};

class ImposicaoNula final : public Imposicao {
 public:
  ResultadoGarantir GarantirDNS(const std::string&) override { return {0, true}; }
  void AplicarPoliticas() override {}
  void RestaurarDNS() override {}
  void RemoverPoliticas() override {}
};

class RemocaoNula final : public SistemaRemocao {
 public:
  void removerRegistros() override {}
  Erro desativarServico(std::string_view) override { return Erro(); }
  std::string pastaPrograma() override { return {}; }
  std::string pastaDados() override { return {}; }
  std::vector<std::string> pastasProtegidas() override { return {}; }
  Erro iniciarDesanexado(const std::string&, const std::string&) override { return Erro(); }
};

class TemporizadoresNulos final : public FonteTemporizadores {
 public:
  std::unique_ptr<Temporizador> periodico(std::chrono::seconds, std::function<void()>) override {
    return nullptr;
  }
};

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

 private:
  std::optional<std::string> antigo_;
};

struct Bancada {
  Bancada() {
    std::string modelo = (fs::temp_directory_path() / "vincular-XXXXXX").string();
    EXPECT_NE(mkdtemp(modelo.data()), nullptr);
    pasta = modelo;
    arquivo = pasta + "/estado.json";
    relogio.definirParede(momentoTeste * 1'000'000'000);
    s = std::make_unique<servico>(DependenciasServico{
        .estado = estado,
        .api = api,
        .executor = executor,
        .imposicao = imposicao,
        .temporizadores = temporizadores,
        .relogio = relogio,
        .NovoProxy = {},
        .iniciarPainel = {},
        .pastaDados = pasta,
        .remocao = remocao,
    });
  }
  ~Bancada() {
    api.retencao.soltar();
    s.reset();
    std::error_code ec;
    fs::remove_all(pasta, ec);
  }
  // Waits for the heartbeat tasks.
  void terminar() { s.reset(); }

  std::string pasta, arquivo;
  ArmazemEstado estado{[this] { return arquivo; }};
  APIRoteiro api;
  ExecutorNulo executor;
  ImposicaoNula imposicao;
  RemocaoNula remocao;
  TemporizadoresNulos temporizadores;
  teste::RelogioFalso relogio;
  std::unique_ptr<servico> s;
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
    Bancada b;
    Erro e = b.s->vincular(c.codigo, c.nomePC);
    b.terminar();
    if (!c.enviado) {
      EXPECT_EQ(e.texto(), msgCodigoInvalido);
      EXPECT_TRUE(b.api.vinculos.empty());
      EXPECT_TRUE(b.api.sinais.empty());
      EXPECT_FALSE(fs::exists(b.arquivo));
      continue;
    }
    EXPECT_TRUE(e.ok()) << e.texto();
    ASSERT_EQ(b.api.vinculos.size(), 1u);
    EXPECT_EQ(b.api.vinculos[0], *c.enviado);
    EXPECT_EQ(b.estado.LerEstado().Nome, c.enviado->second);
  }
}

TEST(Vincular, GravaOEstadoEDepoisManda_iniciou_SemEsperar) {
  Fuso fuso("<-03>3");
  Bancada b;
  b.api.retencao.reterProxima();
  Erro e = b.s->vincular("123456", "Sala");
  // The answer is back while the heartbeat is still held in the API.
  ASSERT_TRUE(e.ok()) << e.texto();
  b.api.retencao.esperarRetida();
  {
    std::lock_guard t(b.api.mu);
    EXPECT_TRUE(b.api.sinais.empty());
  }
  b.api.retencao.soltar();
  b.terminar();
  EXPECT_EQ(b.api.sinais, std::vector<std::string>{"tok-novo iniciou"});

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
    Bancada b;
    ASSERT_TRUE(b.s->vincular("123456", "x").ok());
    b.terminar();
    EXPECT_EQ(b.estado.LerEstado().VinculadoEm, c.esperado);
  }
}

TEST(Vincular, RecusaDoServidorPassaIgualENadaMuda) {
  Bancada b;
  std::ofstream(b.arquivo) << R"({"nome":"antes"})";
  b.estado.CarregarEstado();
  b.api.erro = "Código inválido ou vencido. Gere outro no app.";
  Erro e = b.s->vincular("123456", "Sala");
  b.terminar();
  EXPECT_EQ(e.texto(), "Código inválido ou vencido. Gere outro no app.");
  ASSERT_NE(e.comoErroAPI(), nullptr);
  EXPECT_EQ(e.comoErroAPI()->Status, 400);
  EXPECT_TRUE(b.api.sinais.empty());
  std::ifstream f(b.arquivo);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(f), {}), R"({"nome":"antes"})");
  EXPECT_EQ(b.estado.LerEstado().Nome, "antes");
}

TEST(Vincular, FalhaAoGravarNaoMandaSinal) {
  Bancada b;
  // A file where the state's folder should be: nothing can be written below it.
  std::ofstream(b.pasta + "/bloqueio") << "x";
  b.arquivo = b.pasta + "/bloqueio/estado.json";
  Erro e = b.s->vincular("123456", "Sala");
  b.terminar();
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(e.texto().rfind("não consegui salvar o vínculo: ", 0), 0u) << e.texto();
  EXPECT_GT(e.texto().size(), std::string("não consegui salvar o vínculo: ").size());
  EXPECT_TRUE(b.api.sinais.empty());
  // The change stays in memory: this run counts as linked.
  EXPECT_EQ(b.estado.LerEstado().Token, "tok-novo");
}

TEST(Vincular, AcoesDoPainelChamamOServico) {
  Bancada b;
  AcoesPainel a = b.s->acoesPainel();
  EXPECT_EQ(a.Vincular("1", "x").texto(), msgCodigoInvalido);
  ASSERT_TRUE(a.Vincular("123456", "Sala").ok());
  b.api.retencao.soltar();
  auto st = a.Status();
  EXPECT_EQ(std::get<bool>(st["vinculado"]), true);
  EXPECT_EQ(std::get<std::string>(st["dono"]), "Dona <Maria>");
}

}  // namespace
}  // namespace tessora

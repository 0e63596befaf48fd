// The state file: its exact bytes, lenient reading, private copies, failed writes, a writer killed
// mid-write, and readers and writers on several threads.
#include "estado.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <random>
#include <thread>
#include <vector>

#include "config.h"
#include "pasta_temporaria.h"
#include "sistema.h"

namespace tessora {

// Failures show the state as the file would hold it.
void PrintTo(const Estado& estado, std::ostream* saida) {
  *saida << codificarEstado(estado);
}

namespace {

Estado vinculado() {
  Estado e;
  e.Token = "tok-123";
  e.DnsID = "abc9";
  e.DohURL = "https://dns.exemplo.test/abc9";
  e.Nome = "SALA";
  e.Dono = "Maria";
  e.VinculadoEm = "2024-05-01T10:20:30-03:00";
  return e;
}

Estado comOriginais(size_t quantas) {
  Estado e = vinculado();
  for (size_t i = 0; i < quantas; ++i) {
    e.Originais["{GUID-" + std::to_string(1000 + i) + "}"] =
        i % 3 == 0 ? "" : "192.168.0.1 8.8.8.8";
  }
  return e;
}

TEST(CodificarEstado, BytesExatos) {
  Estado link = vinculado();
  // Recorded second, written first: the map, not the order of recording, decides.
  link.Originais["{B2}"] = "10.0.0.1,10.0.0.2";
  link.Originais["{A1}"] = "";

  Estado parcial;
  parcial.Token = "t";
  parcial.Dono = "Jo";

  Estado soOriginal;
  soOriginal.Originais["{G}"] = "";

  // Byte order, not letter order: 'z' < '{' < 0xC3 (the first byte of "é").
  Estado ordem;
  ordem.Originais["\xC3\xA9"] = "4";
  ordem.Originais["{b}"] = "3";
  ordem.Originais["{B}"] = "2";
  ordem.Originais["z"] = "1";

  Estado escapes;
  escapes.Nome = "<b>\"Jo\\ao\" & \xE2\x80\xA8\n\t\x01";
  escapes.Originais["<&>"] = "a\rb";

  Estado malFormado;
  malFormado.Dono =
      "a\xFF"
      "b";

  const struct Caso {
    const char* nome;
    Estado estado;
    std::string bytes;
    bool voltaIgual;  // decoding the bytes gives the same record back
  } casos[] = {
      {"vazio", Estado{}, "{}", true},
      {"vinculado", link,
       "{\n"
       "  \"token\": \"tok-123\",\n"
       "  \"dnsId\": \"abc9\",\n"
       "  \"dohUrl\": \"https://dns.exemplo.test/abc9\",\n"
       "  \"nome\": \"SALA\",\n"
       "  \"dono\": \"Maria\",\n"
       "  \"vinculadoEm\": \"2024-05-01T10:20:30-03:00\",\n"
       "  \"originais\": {\n"
       "    \"{A1}\": \"\",\n"
       "    \"{B2}\": \"10.0.0.1,10.0.0.2\"\n"
       "  }\n"
       "}",
       true},
      {"campos vazios ficam de fora", parcial, "{\n  \"token\": \"t\",\n  \"dono\": \"Jo\"\n}",
       true},
      {"so originais", soOriginal, "{\n  \"originais\": {\n    \"{G}\": \"\"\n  }\n}", true},
      {"ordem dos bytes", ordem,
       "{\n  \"originais\": {\n    \"z\": \"1\",\n    \"{B}\": \"2\",\n    \"{b}\": \"3\",\n"
       "    \"\xC3\xA9\": \"4\"\n  }\n}",
       true},
      {"escapes", escapes,
       "{\n  \"nome\": \"\\u003cb\\u003e\\\"Jo\\\\ao\\\" \\u0026 \\u2028\\n\\t\\u0001\",\n"
       "  \"originais\": {\n    \"\\u003c\\u0026\\u003e\": \"a\\rb\"\n  }\n}",
       true},
      {"UTF-8 mal formado", malFormado,
       "{\n  \"dono\": \"a\xEF\xBF\xBD"
       "b\"\n}",
       false},
  };
  for (const auto& c : casos) {
    EXPECT_EQ(codificarEstado(c.estado), c.bytes) << c.nome;
    if (c.voltaIgual) {
      Estado lido;
      decodificarEstado(c.bytes, lido);
      EXPECT_EQ(lido, c.estado) << c.nome;
    }
  }
}

TEST(DecodificarEstado, Leniente) {
  Estado soOriginais;
  soOriginais.Originais["{A}"] = "1.1.1.1";

  Estado tokenNumero;
  tokenNumero.Nome = "PC";
  tokenNumero.Dono = "Ana";
  tokenNumero.Originais["{A}"] = "1.1.1.1";

  Estado outraCaixa;
  outraCaixa.Token = "b";
  outraCaixa.DohURL = "https://x.test/q";
  outraCaixa.VinculadoEm = "2024-01-01T00:00:00Z";
  outraCaixa.Originais["{a}"] = "9.9.9.9";

  Estado entradasRuins;
  entradasRuins.Dono = "Ana";
  entradasRuins.Originais = {{"{A}", ""}, {"{B}", ""}, {"{C}", ""}, {"{D}", "8.8.4.4"}};

  Estado soDohURL;
  soDohURL.DohURL = "https://x.test/q";

  // Hand-edited in a Latin-1 editor: the link and the recorded servers survive.
  Estado latin1;
  latin1.Token = "t";
  latin1.Dono = "Jo\xEF\xBF\xBDo";
  latin1.Nome = "\xEF\xBF\xBD";
  latin1.Originais["{A}"] = "1.1.1.1";

  const struct Caso {
    const char* nome;
    std::string conteudo;
    Estado esperado;
  } casos[] = {
      {"objeto vazio", "{}", Estado{}},
      {"so originais", R"({"originais": {"{A}": "1.1.1.1"}})", soOriginais},
      {"dohUrl vazio", R"({"dohUrl": ""})", Estado{}},
      {"dohUrl dado", R"({"dohUrl": "https://x.test/q"})", soDohURL},
      {"token numero",
       R"({"token": 42, "nome": "PC", "dono": "Ana", "originais": {"{A}": "1.1.1.1"}})",
       tokenNumero},
      {"outra caixa, a ultima vale, chaves desconhecidas",
       R"({"token": "a", "TOKEN": "b", "DohURL": "https://x.test/q", "VINCULADOEM":
           "2024-01-01T00:00:00Z", "extra": {"x": 1}, "Originais": {"{a}": "9.9.9.9"}})",
       outraCaixa},
      {"nulos", R"({"token": null, "dnsId": null, "originais": null})", Estado{}},
      {"entradas que nao sao texto",
       R"({"dono": "Ana", "originais": {"{A}": 5, "{B}": null, "{C}": ["1.1.1.1"],
           "{D}": "8.8.4.4"}})",
       entradasRuins},
      {"originais de outro tipo", R"({"originais": ["{A}"], "dohUrl": "https://x.test/q"})",
       soDohURL},
      {"bytes que nao sao UTF-8 e substituto solto",
       "{\"token\": \"t\", \"dono\": \"Jo\xE3o\", \"nome\": \"\\udc00\", "
       "\"originais\": {\"{A}\": \"1.1.1.1\"}}",
       latin1},
      {"nao e JSON", R"({"token": "a",)", Estado{}},
      {"lixo depois do objeto", R"({"token": "a"} x)", Estado{}},
      {"vazio", "", Estado{}},
      {"marca de ordem de bytes", "\xEF\xBB\xBF{\"token\": \"a\"}", Estado{}},
      {"nao e objeto", R"([{"token": "a"}])", Estado{}},
      {"null", "null", Estado{}},
  };
  for (const auto& c : casos) {
    Estado lido;
    decodificarEstado(c.conteudo, lido);
    EXPECT_EQ(lido, c.esperado) << c.nome;
  }
}

TEST(Estado, VinculadoEURLDoH) {
  Estado e;
  EXPECT_FALSE(e.Vinculado());
  EXPECT_EQ(e.URLDoH(), urlDoHPadrao);
  e.Nome = "PC";
  e.DnsID = "x";
  EXPECT_FALSE(e.Vinculado());  // only the token counts
  e.Token = "t";
  e.DohURL = "https://x.test/q";
  EXPECT_TRUE(e.Vinculado());
  EXPECT_EQ(e.URLDoH(), "https://x.test/q");
}

// Each test gets its own folder; the state lives in its "dados" subfolder, made by the first
// change.
class ArmazemTeste : public ::testing::Test {
 protected:
  void SetUp() override {
    pasta_ = raiz_ + "/dados";
    arquivo_ = pasta_ + "/estado.json";
  }

  ArmazemEstado armazem() const {
    return ArmazemEstado([a = arquivo_] { return a; });
  }
  std::string noDisco() const {
    auto lido = lerArquivo(arquivo_);
    return lido.ok() ? lido.valor() : "<" + lido.erro().texto() + ">";
  }
  void gravar(const std::string& caminho, const std::string& bytes) const {
    ASSERT_TRUE(criarPastas(pasta_).ok());
    ASSERT_TRUE(gravarArquivoDuravel(caminho + ".escrevendo", caminho, bytes).ok());
  }

  teste::PastaTemporaria temporaria_{"tessora-estado"};
  std::string raiz_ = temporaria_.texto();
  std::string pasta_, arquivo_;
};

TEST_F(ArmazemTeste, SemArquivoFicaVazioEAteAPrimeiraMudancaNadaECriado) {
  ArmazemEstado a = armazem();
  a.CarregarEstado();
  Estado e = a.LerEstado();
  EXPECT_EQ(e, Estado{});
  EXPECT_FALSE(e.Vinculado());
  EXPECT_EQ(e.URLDoH(), urlDoHPadrao);
  EXPECT_FALSE(arquivoExiste(pasta_));

  EXPECT_TRUE(a.AlterarEstado([](Estado&) {}).ok());
  EXPECT_EQ(noDisco(), "{}");
  EXPECT_FALSE(arquivoExiste(arquivo_ + ".tmp"));
}

TEST_F(ArmazemTeste, CarregaOQueOArquivoTemEMudancasReescrevemTudo) {
  gravar(arquivo_, codificarEstado(comOriginais(2)));
  ArmazemEstado a = armazem();
  a.CarregarEstado();
  EXPECT_EQ(a.LerEstado(), comOriginais(2));

  // A second link replaces the six link fields and keeps the recorded adapters.
  ASSERT_TRUE(a.AlterarEstado([](Estado& e) {
                 e.Token = "novo";
                 e.DnsID.clear();
                 e.Originais["{GUID-0000}"] = "1.0.0.1";
               }).ok());
  Estado esperado = comOriginais(2);
  esperado.Token = "novo";
  esperado.DnsID.clear();
  esperado.Originais["{GUID-0000}"] = "1.0.0.1";
  EXPECT_EQ(noDisco(), codificarEstado(esperado));
  EXPECT_EQ(a.LerEstado(), esperado);
}

TEST_F(ArmazemTeste, ArquivoInvalidoNaoContribuiEEPerdidoNaPrimeiraMudanca) {
  gravar(arquivo_, "{\"token\": \"velho\", \"originais\": {\"{A}\": \"1.1.1.1\"}");
  ArmazemEstado a = armazem();
  a.CarregarEstado();
  EXPECT_EQ(a.LerEstado(), Estado{});
  ASSERT_TRUE(a.AlterarEstado([](Estado& e) { e.Nome = "PC"; }).ok());
  EXPECT_EQ(noDisco(), "{\n  \"nome\": \"PC\"\n}");
}

TEST_F(ArmazemTeste, TemporarioQueSobrouNuncaELidoESeraSobrescrito) {
  gravar(arquivo_, R"({"token": "bom"})");
  gravar(arquivo_ + ".tmp", R"({"token": "sobra", "dono": "x"})");
  ArmazemEstado a = armazem();
  a.CarregarEstado();
  Estado esperado;
  esperado.Token = "bom";
  EXPECT_EQ(a.LerEstado(), esperado);

  ASSERT_TRUE(a.AlterarEstado([](Estado& e) { e.Nome = "PC"; }).ok());
  esperado.Nome = "PC";
  EXPECT_EQ(noDisco(), codificarEstado(esperado));
  EXPECT_FALSE(arquivoExiste(arquivo_ + ".tmp"));
}

TEST_F(ArmazemTeste, CopiaDeLerEstadoNaoAlcancaOEstadoNemOArquivo) {
  ArmazemEstado a = armazem();
  ASSERT_TRUE(a.AlterarEstado([](Estado& e) { e.Originais["{A}"] = "1.1.1.1"; }).ok());
  const std::string antes = noDisco();

  Estado copia = a.LerEstado();
  copia.Originais["{B}"] = "2.2.2.2";
  copia.Originais.erase("{A}");
  copia.Token = "t";

  Estado depois = a.LerEstado();
  EXPECT_EQ(depois.Originais, (std::map<std::string, std::string>{{"{A}", "1.1.1.1"}}));
  EXPECT_FALSE(depois.Vinculado());
  EXPECT_EQ(noDisco(), antes);
}

// Root ignores permission bits, so each way of failing is one that stops root too.
TEST_F(ArmazemTeste, GravacaoQueFalhaDevolveOErroGuardaAMudancaEPoupaOArquivo) {
  // The folder turned immutable; root may lift the flag, but while it is set nothing is created.
  struct Imutavel {
    std::string pasta;
    bool posto = false;
    bool mudar(bool ligar) {
      int fd = ::open(pasta.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (fd < 0) return false;
      int flags = 0;
      bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
      flags = ligar ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
      ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
      ::close(fd);
      return ok;
    }
    ~Imutavel() {
      if (posto) mudar(false);
    }
  };

  const struct Caso {
    const char* nome;
    const char* trecho;  // part of the failing step's error
    bool arquivoFica;    // the previous state file is still there to compare
  } casos[] = {
      {"temporario ocupado por uma pasta", "open", true},
      {"pasta imutavel", "open", true},
      {"pasta de dados e um arquivo", "mkdir", false},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    std::filesystem::remove_all(raiz_);
    ASSERT_TRUE(criarPastas(raiz_).ok());
    ArmazemEstado a = armazem();
    ASSERT_TRUE(a.AlterarEstado([](Estado& e) { e.Token = "velho"; }).ok());
    const std::string antes = noDisco();

    Imutavel imutavel{pasta_};
    const std::string_view nome = c.nome;
    if (nome == "temporario ocupado por uma pasta") {
      ASSERT_TRUE(criarPastas(arquivo_ + ".tmp").ok());
    } else if (nome == "pasta imutavel") {
      imutavel.posto = imutavel.mudar(true);
      if (!imutavel.posto) {
        std::cout << "note: no immutable flag on this file system, case skipped\n";
        continue;
      }
    } else {
      std::filesystem::remove_all(pasta_);
      ASSERT_TRUE(gravarArquivoDuravel(pasta_ + ".tmp", pasta_, "x").ok());
    }

    Erro erro = a.AlterarEstado([](Estado& e) { e.Nome = "PC"; });
    ASSERT_FALSE(erro.ok());
    EXPECT_NE(erro.texto().find(c.trecho), std::string::npos) << erro.texto();
    Estado emMemoria = a.LerEstado();
    EXPECT_EQ(emMemoria.Nome, "PC");
    EXPECT_EQ(emMemoria.Token, "velho");
    if (c.arquivoFica) {
      EXPECT_EQ(noDisco(), antes);
    }
  }
}

// Once the obstacle is gone, the next change writes what memory kept together with its own.
TEST_F(ArmazemTeste, MudancaQueFalhouVaiParaOArquivoComAProxima) {
  ArmazemEstado a = armazem();
  ASSERT_TRUE(criarPastas(arquivo_ + ".tmp").ok());
  ASSERT_FALSE(a.AlterarEstado([](Estado& e) { e.Token = "t"; }).ok());
  EXPECT_FALSE(arquivoExiste(arquivo_));
  std::filesystem::remove(arquivo_ + ".tmp");
  ASSERT_TRUE(a.AlterarEstado([](Estado& e) { e.Originais["{A}"] = ""; }).ok());
  EXPECT_EQ(noDisco(), "{\n  \"token\": \"t\",\n  \"originais\": {\n    \"{A}\": \"\"\n  }\n}");
}

// A writer killed at random moments never leaves a partial file: what is on disk is always one of
// the states written, complete.
TEST_F(ArmazemTeste, MorteDuranteAGravacaoDeixaOEstadoVelhoOuONovoInteiro) {
#ifdef __SANITIZE_THREAD__
  GTEST_SKIP() << "about processes, not threads; a fork costs a quarter of a second under "
                  "ThreadSanitizer, so the other builds run it";
#endif
  const std::vector<Estado> estados = {Estado{}, vinculado(), comOriginais(40), comOriginais(600)};
  std::vector<std::string> validos;
  for (const auto& e : estados)
    validos.push_back(codificarEstado(e));
  ASSERT_GT(validos.back().size(), 16384u);  // several pages, so a write can be cut midway

  ASSERT_TRUE(armazem().AlterarEstado([&](Estado& e) { e = estados[1]; }).ok());
  std::mt19937 gerador(61);
  std::uniform_int_distribution<int> espera(0, 4000);
  int visto[4] = {};
  for (int rodada = 0; rodada < 120; ++rodada) {
    int canal[2];
    ASSERT_EQ(::pipe(canal), 0);
    pid_t filho = ::fork();
    ASSERT_GE(filho, 0);
    if (filho == 0) {
      ::close(canal[0]);
      ArmazemEstado a = armazem();
      for (size_t i = static_cast<size_t>(rodada);; ++i) {
        if (!a.AlterarEstado([&](Estado& e) { e = estados[i % estados.size()]; }).ok()) ::_exit(1);
        if (i == static_cast<size_t>(rodada) && ::write(canal[1], "x", 1) != 1) ::_exit(2);
      }
    }
    ::close(canal[1]);
    char c = 0;
    const bool comecou = ::read(canal[0], &c, 1) == 1;
    ::close(canal[0]);
    if (comecou) ::usleep(static_cast<useconds_t>(espera(gerador)));
    ::kill(filho, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(filho, &status, 0), filho);
    ASSERT_TRUE(comecou) << "the writer failed before its first change";

    const std::string disco = noDisco();
    size_t qual = 0;
    while (qual < validos.size() && validos[qual] != disco)
      ++qual;
    ASSERT_LT(qual, validos.size()) << "round " << rodada << ": " << disco.size() << " bytes";
    ++visto[qual];
    Estado lido;
    decodificarEstado(disco, lido);
    EXPECT_EQ(lido, estados[qual]);
  }
  std::cout << "states found after the kills: " << visto[0] << " " << visto[1] << " " << visto[2]
            << " " << visto[3] << "\n";
}

TEST_F(ArmazemTeste, LeitoresEEscritoresEmVariasThreads) {
  ArmazemEstado a = armazem();
  constexpr int escritores = 3, mudancas = 40;
  std::vector<std::thread> threads;
  for (int t = 0; t < escritores; ++t) {
    threads.emplace_back([&a, t] {
      for (int i = 0; i < mudancas; ++i) {
        const std::string guid = "{" + std::to_string(t) + "-" + std::to_string(100 + i) + "}";
        EXPECT_TRUE(a.AlterarEstado([&](Estado& e) {
                       e.Originais[guid] = "10.0.0." + std::to_string(i);
                       e.Nome = guid;
                     }).ok());
        // A reader never sees a half-applied change: the name set with an entry comes with it.
        Estado copia = a.LerEstado();
        EXPECT_EQ(copia.Originais.count(copia.Nome), 1u);
      }
    });
  }
  threads.emplace_back([&a] {
    for (int i = 0; i < escritores * mudancas; ++i) {
      Estado copia = a.LerEstado();
      if (!copia.Nome.empty()) {
        EXPECT_EQ(copia.Originais.count(copia.Nome), 1u);
      }
      copia.Originais.clear();
    }
  });
  for (auto& t : threads)
    t.join();

  Estado final = a.LerEstado();
  EXPECT_EQ(final.Originais.size(), static_cast<size_t>(escritores * mudancas));
  EXPECT_EQ(noDisco(), codificarEstado(final));
}

// The process's own state lives in "estado.json" in the data folder of "ProgramData".
TEST_F(ArmazemTeste, EstadoDoProcessoNaPastaDeDados) {
  ASSERT_EQ(::setenv("ProgramData", raiz_.c_str(), 1), 0);
  const std::string esperado = raiz_ + "/Tessora/estado.json";
  EXPECT_EQ(arqEstado(), esperado);

  estadoProcesso().CarregarEstado();
  EXPECT_EQ(estadoProcesso().LerEstado(), Estado{});
  ASSERT_TRUE(estadoProcesso().AlterarEstado([](Estado& e) { e.Token = "t"; }).ok());
  auto lido = lerArquivo(esperado);
  ASSERT_TRUE(lido.ok()) << lido.erro().texto();
  EXPECT_EQ(lido.valor(), "{\n  \"token\": \"t\"\n}");
  EXPECT_TRUE(estadoProcesso().LerEstado().Vinculado());
}

}  // namespace
}  // namespace tessora

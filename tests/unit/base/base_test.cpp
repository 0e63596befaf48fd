// Settings and folders, text and JSON helpers, the log line and the log file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "config.h"
#include "json.h"
#include "log.h"
#include "nome_computador.h"
#include "pasta_temporaria.h"
#include "pastas.h"
#include "plataforma.h"
#include "sistema.h"
#include "texto.h"

namespace tessora {
namespace {

// The root decides what happens to "..". In the last row, "rel" cancels the first ".." and the
// second has nothing left to cancel, so it stays and gives "..\Tessora". A path from a drive root
// drops the surplus instead. A share path keeps its two leading backslashes, although repeated
// separators elsewhere collapse to one.
TEST(Pastas, JuntarComAsRegrasDoWindows) {
  const struct Caso {
    const char* base;
    const char* esperado;
  } casos[] = {
      {"C:\\ProgramData", "C:\\ProgramData\\Tessora"},
      {"D:\\Apps\\", "D:\\Apps\\Tessora"},                 // trailing backslash
      {"D:\\Apps\\\\\\", "D:\\Apps\\Tessora"},             // repeated separators
      {"C:/Program Files", "C:\\Program Files\\Tessora"},  // forward slashes
      {"C:\\a\\.\\b\\..\\c", "C:\\a\\c\\Tessora"},         // "." and ".."
      {"C:\\..\\..", "C:\\Tessora"},                       // ".." stops at the root
      {"\\\\srv\\share\\x", "\\\\srv\\share\\x\\Tessora"},
      {"rel\\..\\..", "..\\Tessora"},
  };
  for (const auto& c : casos) {
    EXPECT_EQ(juntarCaminhoWindows(c.base, nomePasta), c.esperado) << c.base;
  }
}

// One variable is set but empty and the other is not set at all, and both must lead to the default
// folder.
TEST(Pastas, VariavelVaziaOuAusenteUsaOPadrao) {
  ::setenv("ProgramData", "", 1);
  ::unsetenv("ProgramFiles");
  EXPECT_EQ(PastaDados(), juntarCaminho("C:\\ProgramData", "Tessora"));
  EXPECT_EQ(PastaPrograma(), juntarCaminho("C:\\Program Files", "Tessora"));
  ::setenv("ProgramData", "/tmp/dados//x/", 1);
  // The new value shows up within the same process, so the folder must be worked out from the
  // environment on each call. The double slash and the trailing one collapse. The variable is
  // cleared afterwards because the environment is shared by the tests that run later in this
  // process.
  EXPECT_EQ(PastaDados(), "/tmp/dados/x/Tessora");
  ::unsetenv("ProgramData");
}

TEST(Configuracao, URLsDerivadasDosHosts) {
  EXPECT_EQ(urlAPI, "https://" + std::string(hostAPI));
  EXPECT_EQ(urlConta, std::string(urlAPI) + "/");
  EXPECT_EQ(urlDoHPadrao, "https://" + std::string(hostDNS) + "/dns-query");
}

TEST(NomeComputador, SugeridoComOuSemNomeDeHost) {
  EXPECT_EQ(nomeSugerido(""), "Computador");
  EXPECT_EQ(nomeSugerido("sala-01"), "Computador sala-01");
  // Compared with the suggestion for this machine's own host name, so the test passes on a host of
  // any name.
  EXPECT_EQ(nomeComputador(), nomeSugerido(nomeHost()));
}

// Each bad byte gives its own U+FFFD (EF BF BD), not one per bad sequence: the three bytes of an
// encoded surrogate become three replacements, and a three-byte character cut after two bytes
// becomes two.
TEST(Texto, UTF8MalFormadoViraFFFDPorByte) {
  const struct Caso {
    std::string entrada;
    std::string esperado;
  } casos[] = {
      {"abc", "abc"},
      {"\xC3\xA9", "\xC3\xA9"},                                  // é
      {"\xFF", "\xEF\xBF\xBD"},                                  // never valid
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"\xE2\x82", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // cut short
      {"\xF4\x90\x80\x80",                                       // past U+10FFFF
       "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& c : casos)
    EXPECT_EQ(corrigirUTF8(c.entrada), c.esperado);
}

TEST(Texto, CaixaUnicode) {
  EXPECT_EQ(minusculaSimples(U'A'), U'a');
  EXPECT_EQ(minusculaSimples(U'\u00C9'), U'\u00E9');  // É
  // The simple mapping gives one code point for one; full Unicode lowercasing would add a
  // combining dot after the i.
  EXPECT_EQ(minusculaSimples(U'\u0130'), U'i');       // İ, simple mapping
  EXPECT_EQ(minusculaSimples(U'\u212A'), U'k');       // Kelvin sign
  EXPECT_EQ(minusculaSimples(U'1'), U'1');
  EXPECT_TRUE(iguaisSemCaixa("Token", "token"));
  // The Kelvin sign takes three bytes and "k" one, so equal texts may differ in byte length. The
  // literal is split because "e" is a hex digit and would otherwise be read as part of the \xAA
  // escape.
  EXPECT_TRUE(
      iguaisSemCaixa("to\xE2\x84\xAA"
                     "en",
                     "token"));  // Kelvin sign
  EXPECT_FALSE(iguaisSemCaixa("tokens", "token"));
}

TEST(Texto, AparaEspacosUnicode) {
  EXPECT_EQ(aparar(" \t123456\r\n"), "123456");
  EXPECT_EQ(aparar("\xC2\xA0"
                   "12\xE3\x80\x80"),
            "12");  // NBSP, ideographic space
  EXPECT_EQ(aparar("   "), "");
  EXPECT_EQ(aparar("a b"), "a b");
}

// Unlike minusculaSimples, this leaves É as it is. A lone dot is reduced to the empty name.
TEST(Texto, NomeNormalizadoMinusculasSemPontoFinal) {
  const struct Caso {
    const char* sufixo;
    const char* esperado;
  } casos[] = {
      {"Casa.Example.", "casa.example"},
      {"casa.example", "casa.example"},
      {".", ""},
      {"", ""},
      {"\xC3\x89.example", "\xC3\x89.example"},  // only ASCII letters are lowered
  };
  for (const auto& c : casos)
    EXPECT_EQ(nomeNormalizado(c.sufixo), c.esperado) << c.sufixo;
}

TEST(JSON, CompactoOrdenadoEEscapado) {
  ObjetoJSON o{{"versao", std::string("1.2.0")},
               {"motivo", std::string("<a>&\"\\\n\x01")},
               {"protegido", true},
               {"nada", std::vector<std::string>{}},
               {"lista", std::vector<std::string>{"a<b", "c\"d"}},
               {"linha", std::string("\xE2\x80\xA8\xE2\x80\xA9\xFF")}};
  EXPECT_EQ(codificarObjeto(o),
            R"({"linha":"\u2028\u2029)"
            "\xEF\xBF\xBD"
            R"(","lista":["a\u003cb","c\"d"],"motivo":"\u003ca\u003e\u0026\"\\\n\u0001","nada":[],)"
            R"("protegido":true,"versao":"1.2.0"})");
}

TEST(Config, UmaVersaoSo) {
  EXPECT_EQ(agenteUsuario, "TessoraWindows/" + std::string(versaoAgente));
  EXPECT_FALSE(versaoAgente.empty());
}

// Lenient about members, strict about the document: empty input, text after the value and a
// leading byte order mark are all refused. When TOKEN and token are both present, the value read
// is the later one, "b".
TEST(JSON, LeituraLeniente) {
  EXPECT_FALSE(lerJSON(""));
  EXPECT_FALSE(lerJSON("{} x"));
  EXPECT_FALSE(lerJSON("\xEF\xBB\xBF{}"));
  auto doc = lerJSON(R"( {"TOKEN": "a", "outro": 1, "token": "b"} )");
  ASSERT_TRUE(doc);
  const DocumentoJSON* m = membroJSON(*doc, "token");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->get<std::string>(), "b");
  EXPECT_EQ(membroJSON(*doc, "nome"), nullptr);
}

// Text that is not UTF-8, or escapes of unpaired surrogates, read as U+FFFD in place; the rest
// of the document is taken as usual.
TEST(JSON, TextoMalFormadoViraSubstituto) {
  const std::string fffd = "\xEF\xBF\xBD";
  // The repair has to follow the escapes: after an escaped backslash, "ud800" is plain text and
  // stays, and an ordinary escape after an unpaired high surrogate still decodes, here to "A".
  const struct Caso {
    const char* nome;
    std::string json;
    std::string esperado;
  } casos[] = {
      {"Latin-1", "{\"a\":\"Jos\xE9\"}", "Jos" + fffd},
      {"sequencia cortada", "{\"a\":\"x\xE2\x82\"}", "x" + fffd + fffd},
      {"substituto codificado em UTF-8", "{\"a\":\"\xED\xA0\x80\"}", fffd + fffd + fffd},
      {"alto solto", R"({"a":"x\ud800y"})", "x" + fffd + "y"},
      {"baixo solto", R"({"a":"\uDC00"})", fffd},
      {"alto seguido de outro escape", R"({"a":"\ud800\u0041"})", fffd + "A"},
      {"par invertido", R"({"a":"\udc00\ud800"})", fffd + fffd},
      {"par valido", R"({"a":"\ud83d\ude00"})", "\xF0\x9F\x98\x80"},
      {"barra escapada antes de u", R"({"a":"\\ud800"})", "\\ud800"},
      {"aspas escapadas", R"({"a":"\"\ud800"})", "\"" + fffd},
      {"nome do membro", "{\"\xE9\":\"b\",\"a\":\"ok\"}", "ok"},
  };
  for (const auto& c : casos) {
    auto doc = lerJSON(c.json);
    ASSERT_TRUE(doc) << c.nome;
    const DocumentoJSON* m = membroJSON(*doc, "a");
    ASSERT_NE(m, nullptr) << c.nome;
    EXPECT_EQ(m->get<std::string>(), c.esperado) << c.nome;
  }
  EXPECT_FALSE(lerJSON("{\"a\":\"b\"} \xE9"));  // still one JSON value and nothing else
}

TEST(Log, FormatoDaLinha) {
  std::tm t{};
  // tm_year counts from 1900 and tm_mon from zero, so month 2 is printed as 03.
  t.tm_year = 2025 - 1900;
  t.tm_mon = 2;
  t.tm_mday = 14;
  t.tm_hour = 9;
  t.tm_min = 26;
  t.tm_sec = 53;
  EXPECT_EQ(linhaLog(t, "Tessora 1.2.0 ativo (modo local)"),
            "2025/03/14 09:26:53 Tessora 1.2.0 ativo (modo local)\n");
  // A message that already ends in a newline does not get a second one.
  EXPECT_EQ(linhaLog(t, "x\n"), "2025/03/14 09:26:53 x\n");
}

// Rotation happens on opening and only above 2 * 1024 * 1024 = 2097152 bytes; a log of exactly
// that size is still appended to.
TEST(AbrirLog, GiraSoQuandoPassaDeDoisMiB) {
  const struct Caso {
    const char* nome;
    std::optional<uint64_t> tamanho;  // of the log before; nothing: no log yet
    bool gira;
  } casos[] = {
      {"sem log", std::nullopt, false},
      {"exatamente 2 MiB", 2'097'152, false},
      {"um byte além", 2'097'153, true},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    const teste::PastaTemporaria raiz("tessora-log");
    const std::string pasta = raiz.em("ProgramData/Tessora");
    const std::string arq = pasta + "/tessora.log";
    if (c.tamanho) {
      std::filesystem::create_directories(pasta);
      std::ofstream(arq) << std::string(*c.tamanho, 'a');
      // An older generation is already there, so the test can tell whether it was replaced by the
      // rotation or left alone.
      std::ofstream(arq + ".1") << "geração antiga";
    }
    // In the row without a log the folder does not exist yet either, so opening must create it.
    auto log = abrirLog(pasta);
    ASSERT_TRUE(log.ok()) << log.erro().texto();
    ASSERT_TRUE(log.valor().escrever("nova\n").ok());

    const uint64_t antes = c.tamanho.value_or(0);
    if (c.gira) {
      EXPECT_EQ(std::filesystem::file_size(arq + ".1"), antes);
      EXPECT_EQ(lerArquivo(arq).valor(), "nova\n");
    } else {
      // "nova\n" is 5 bytes, added to the end of what was there.
      EXPECT_EQ(std::filesystem::file_size(arq), antes + 5);
      if (c.tamanho) {
        EXPECT_EQ(lerArquivo(arq + ".1").valor(), "geração antiga");
      }
    }
    // Permissions are checked only where abrirLog created the file; in the remaining row the
    // test's own stream did, with the process defaults.
    if (c.gira || !c.tamanho) {
      EXPECT_EQ(std::filesystem::status(arq).permissions() & std::filesystem::perms::all,
                std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    }
  }
}

TEST(Registro, ValoresTextoENumero) {
  ValorRegistro v = valorTexto("off");
  EXPECT_EQ(v.tipo, tipoRegSZ);
  // Text is stored as UTF-16 little-endian with a two-byte terminator, so three letters take 8
  // bytes.
  EXPECT_EQ(v.dados, (std::vector<uint8_t>{'o', 0, 'f', 0, 'f', 0, 0, 0}));
  EXPECT_EQ(lerTextoRegistro(v), "off");
  // Reading stops at the first null, so the "x" after it is dropped.
  EXPECT_EQ(lerTextoRegistro({tipoRegExpandSZ, {'o', 0, 0, 0, 'x', 0}}), "o");
  EXPECT_FALSE(lerTextoRegistro(valorNumero(1)));
  EXPECT_EQ(lerNumeroRegistro(valorNumero(2)), 2u);
  // Little-endian: the low half is 1 and the high half 7, giving 0x700000001.
  EXPECT_EQ(lerNumeroRegistro({tipoRegQWORD, {1, 0, 0, 0, 7, 0, 0, 0}}), 0x700000001ull);
  // Three bytes are too few for a DWORD, and the text "2" is not converted, so neither gives a
  // number.
  EXPECT_FALSE(lerNumeroRegistro({tipoRegDWORD, {1, 0, 0}}));
  EXPECT_FALSE(lerNumeroRegistro({tipoRegSZ, {'2', 0, 0, 0}}));
}

}  // namespace
}  // namespace tessora

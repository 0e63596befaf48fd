// Browser policies over an in-memory registry: what a pass writes and skips, what removal deletes
// and keeps, and that nothing is applied again once removal has begun.
#include "politicas.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "registro_falso.h"

namespace tessora {
namespace {

using teste::RegistroFalso;

const std::string chrome = "SOFTWARE\\Policies\\Google\\Chrome";
const std::string edge = "SOFTWARE\\Policies\\Microsoft\\Edge";
const std::string brave = "SOFTWARE\\Policies\\BraveSoftware\\Brave";
const std::string firefox = "SOFTWARE\\Policies\\Mozilla\\Firefox";
const std::string firefoxDoH = "SOFTWARE\\Policies\\Mozilla\\Firefox\\DNSOverHTTPS";
const int totalPoliticas = static_cast<int>(politicasTexto.size() + politicasNumero.size());
const std::string indicador =
    "SOFTWARE\\Policies\\Microsoft\\Windows\\NetworkConnectivityStatusIndicator";

ValorRegistro bruto(uint32_t tipo, std::vector<uint8_t> dados) {
  return {tipo, std::move(dados)};
}

TEST(AplicarPoliticas, RegistroVazioNaOrdemDasTabelas) {
  RegistroFalso r;
  AplicarPoliticas(r);
  EXPECT_EQ(r.operacoes(), (std::vector<std::string>{
                               "criar " + chrome + " 3",
                               "escrever " + chrome + " DnsOverHttpsMode",
                               "criar " + edge + " 3",
                               "escrever " + edge + " DnsOverHttpsMode",
                               "criar " + brave + " 3",
                               "escrever " + brave + " DnsOverHttpsMode",
                               "criar " + firefoxDoH + " 3",
                               "escrever " + firefoxDoH + " Enabled",
                               "criar " + firefoxDoH + " 3",
                               "escrever " + firefoxDoH + " Locked",
                               "criar " + chrome + " 3",
                               "escrever " + chrome + " ForceGoogleSafeSearch",
                               "criar " + edge + " 3",
                               "escrever " + edge + " ForceBingSafeSearch",
                               "criar " + indicador + " 3",
                               "escrever " + indicador + " UseGlobalDNS",
                           }));
  EXPECT_EQ(r.valor(chrome, "DnsOverHttpsMode"), valorTexto("off"));
  EXPECT_EQ(r.valor(edge, "DnsOverHttpsMode"), valorTexto("off"));
  EXPECT_EQ(r.valor(brave, "DnsOverHttpsMode"), valorTexto("off"));
  EXPECT_EQ(r.valor(firefoxDoH, "Enabled"), valorNumero(0));
  EXPECT_EQ(r.valor(firefoxDoH, "Locked"), valorNumero(1));
  EXPECT_EQ(r.valor(chrome, "ForceGoogleSafeSearch"), valorNumero(1));
  EXPECT_EQ(r.valor(edge, "ForceBingSafeSearch"), valorNumero(2));
  EXPECT_EQ(r.valor(indicador, "UseGlobalDNS"), valorNumero(1));
  // "off" as REG_SZ is UTF-16LE with its NUL.
  EXPECT_EQ(valorTexto("off"), bruto(tipoRegSZ, {'o', 0, 'f', 0, 'f', 0, 0, 0}));

  AplicarPoliticas(r);
  EXPECT_EQ(r.escritas(), 8);  // the second pass wrote nothing
}

TEST(AplicarPoliticas, EscreveSoOQueFaltaOuDifere) {
  const struct Caso {
    const char* nome;
    std::string chave;
    std::string valor;
    ValorRegistro antes;
    ValorRegistro depois;
  } casos[] = {
      {"another mode word", chrome, "DnsOverHttpsMode", valorTexto("automatic"), valorTexto("off")},
      {"off in capitals", edge, "DnsOverHttpsMode", valorTexto("OFF"), valorTexto("off")},
      {"off as REG_EXPAND_SZ: left", brave, "DnsOverHttpsMode",
       bruto(tipoRegExpandSZ, valorTexto("off").dados),
       bruto(tipoRegExpandSZ, valorTexto("off").dados)},
      {"off, then NUL and more: left", chrome, "DnsOverHttpsMode",
       bruto(tipoRegSZ, {'o', 0, 'f', 0, 'f', 0, 0, 0, 'x', 0, 0, 0}),
       bruto(tipoRegSZ, {'o', 0, 'f', 0, 'f', 0, 0, 0, 'x', 0, 0, 0})},
      {"off without its NUL: left", chrome, "DnsOverHttpsMode",
       bruto(tipoRegSZ, {'o', 0, 'f', 0, 'f', 0}), bruto(tipoRegSZ, {'o', 0, 'f', 0, 'f', 0})},
      {"text policy stored as a number", chrome, "DnsOverHttpsMode", valorNumero(0),
       valorTexto("off")},
      {"the digit 2 as text", edge, "ForceBingSafeSearch", valorTexto("2"), valorNumero(2)},
      {"QWORD whose low 32 bits are 1: left", firefoxDoH, "Locked",
       bruto(tipoRegQWORD, {1, 0, 0, 0, 1, 0, 0, 0}),
       bruto(tipoRegQWORD, {1, 0, 0, 0, 1, 0, 0, 0})},
      {"QWORD of 7 bytes", firefoxDoH, "Locked", bruto(tipoRegQWORD, {1, 0, 0, 0, 0, 0, 0}),
       valorNumero(1)},
      {"DWORD of 3 bytes", firefoxDoH, "Enabled", bruto(tipoRegDWORD, {0, 0, 0}), valorNumero(0)},
      {"DWORD of 8 bytes", firefoxDoH, "Enabled", bruto(tipoRegDWORD, {0, 0, 0, 0, 0, 0, 0, 0}),
       valorNumero(0)},
      {"another number", chrome, "ForceGoogleSafeSearch", valorNumero(2), valorNumero(1)},
      {"right number: left", edge, "ForceBingSafeSearch", valorNumero(2), valorNumero(2)},
  };
  for (const auto& c : casos) {
    RegistroFalso r;
    r.definir(c.chave, c.valor, c.antes);
    const int antes = r.escritas();
    AplicarPoliticas(r);
    const bool reescrito = !(c.antes == c.depois);
    EXPECT_EQ(r.escritas() - antes, reescrito ? totalPoliticas : totalPoliticas - 1) << c.nome;
    EXPECT_EQ(r.valor(c.chave, c.valor), c.depois) << c.nome;
  }
}

TEST(AplicarPoliticas, ChaveRecusadaPulaSoSuasLinhas) {
  RegistroFalso r;
  r.recusar(chrome);
  AplicarPoliticas(r);
  EXPECT_EQ(r.escritas(), 6);
  EXPECT_FALSE(r.valor(chrome, "DnsOverHttpsMode"));
  EXPECT_EQ(r.valor(edge, "ForceBingSafeSearch"), valorNumero(2));
}

TEST(RemoverPoliticas, ApagaValoresEAChaveDoFirefox) {
  RegistroFalso r;
  AplicarPoliticas(r);
  r.definir(chrome, "HomepageLocation", valorTexto("https://example.org/"));
  r.definir(firefox, "DisableTelemetry", valorNumero(1));
  const size_t antes = r.operacoes().size();
  RemoverPoliticas(r);

  const auto todas = r.operacoes();
  const std::vector<std::string> ops(todas.begin() + static_cast<std::ptrdiff_t>(antes),
                                     todas.end());
  ASSERT_EQ(ops.size(), 17u);  // eight openings, eight deletions, one key
  EXPECT_EQ(ops[0], "abrir " + chrome + " 2");
  EXPECT_EQ(ops[1], "apagarValor " + chrome + " DnsOverHttpsMode");
  EXPECT_EQ(ops[13], "apagarValor " + edge + " ForceBingSafeSearch");
  EXPECT_EQ(ops[15], "apagarValor " + indicador + " UseGlobalDNS");
  EXPECT_EQ(ops[16], "apagarChave " + firefoxDoH);

  EXPECT_FALSE(r.existe(firefoxDoH));
  for (const std::string& chave : {chrome, edge, brave, firefox})
    EXPECT_TRUE(r.existe(chave));
  EXPECT_FALSE(r.valor(chrome, "DnsOverHttpsMode"));
  EXPECT_FALSE(r.valor(chrome, "ForceGoogleSafeSearch"));
  EXPECT_FALSE(r.valor(edge, "ForceBingSafeSearch"));
  EXPECT_FALSE(r.valor(brave, "DnsOverHttpsMode"));
  EXPECT_FALSE(r.valor(indicador, "UseGlobalDNS"));
  EXPECT_EQ(r.valor(chrome, "HomepageLocation"), valorTexto("https://example.org/"));
  EXPECT_EQ(r.valor(firefox, "DisableTelemetry"), valorNumero(1));
}

TEST(RemoverPoliticas, ChaveComSubchaveFicaENadaAplicadoNadaMuda) {
  RegistroFalso r;
  AplicarPoliticas(r);
  r.definir(firefoxDoH + "\\Outra", "x", valorNumero(1));
  RemoverPoliticas(r);
  EXPECT_TRUE(r.existe(firefoxDoH));
  EXPECT_FALSE(r.valor(firefoxDoH, "Enabled"));
  EXPECT_FALSE(r.valor(firefoxDoH, "Locked"));

  RegistroFalso vazio;
  RemoverPoliticas(vazio);
  EXPECT_FALSE(vazio.existe("SOFTWARE\\Policies"));
  EXPECT_EQ(vazio.escritas(), 0);
}

TEST(PoliticasNavegador, NadaSeAplicaDepoisDeRemover) {
  RegistroFalso r;
  PoliticasNavegador politicas(r);

  // A pass is applying when the uninstall removes: the removal waits for it, and the pass that
  // comes after (a resume task's) writes nothing back.
  r.retencaoCriar.reterProxima();
  std::thread passo([&] { politicas.AplicarPoliticas(); });
  r.retencaoCriar.esperarRetida();
  std::thread remocao([&] { politicas.RemoverPoliticas(); });
  while (!politicas.removendo())
    std::this_thread::yield();
  r.retencaoCriar.soltar();
  passo.join();
  remocao.join();

  politicas.AplicarPoliticas();
  const auto ops = r.operacoes();
  ASSERT_EQ(ops.size(), 33u);  // 16 applying, 17 removing, nothing after
  EXPECT_EQ(ops[16], "abrir " + chrome + " 2");
  EXPECT_EQ(ops.back(), "apagarChave " + firefoxDoH);
  EXPECT_FALSE(r.existe(firefoxDoH));
  EXPECT_FALSE(r.valor(chrome, "DnsOverHttpsMode"));
}

}  // namespace
}  // namespace tessora

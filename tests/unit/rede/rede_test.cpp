// Adapter DNS: the text form of addresses, which servers each mode accepts, the netsh commands of
// a pass and of the restore, recording the original servers once, and a restore that no pass can
// undo.
#include "rede.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <ostream>
#include <thread>

#include "adaptadores_falsos.h"
#include "config.h"
#include "enderecos_teste.h"
#include "executor_falso.h"
#include "pasta_temporaria.h"
#include "registro_falso.h"

namespace tessora {
namespace {

using teste::AdaptadoresFalsos;
using teste::ExecutorFalso;
using teste::RegistroFalso;
using Chamada = ExecutorFalso::Chamada;
using Comandos = std::vector<Chamada>;
using teste::ipServicoIP;
using teste::v4;
using teste::v6;
using ::testing::IsEmpty;

// A pass's outcome without the adapters it listed, which the table of cases checks.
ResultadoGarantir semLista(ResultadoGarantir r) {
  r.adaptadores.clear();
  return r;
}

const EnderecoIP loopback4 = v4(127, 0, 0, 1);
const EnderecoIP loopback6 = v6({0, 0, 0, 0, 0, 0, 0, 1});
EnderecoIP siteLocal(uint16_t n) {
  return v6({0xfec0, 0, 0, 0xffff, 0, 0, 0, n});
}

// The commands, spelt out as netsh receives them.
Chamada forcarIPv4(const std::string& nome, std::string_view alvo) {
  return {"netsh",
          {"interface", "ipv4", "set", "dnsservers", "name=" + nome, "source=static",
           "address=" + std::string(alvo), "register=none", "validate=no"}};
}
Chamada forcarIPv6(const std::string& nome) {
  return {"netsh",
          {"interface", "ipv6", "set", "dnsservers", "name=" + nome, "source=static", "address=::1",
           "register=none", "validate=no"}};
}
Chamada limparIPv6(const std::string& nome) {
  return {"netsh",
          {"interface", "ipv6", "set", "dnsservers", "name=" + nome, "source=static",
           "address=none", "register=none", "validate=no"}};
}
Chamada dhcpIPv4(const std::string& nome) {
  return {"netsh", {"interface", "ipv4", "set", "dnsservers", "name=" + nome, "source=dhcp"}};
}
Chamada primeiroIPv4(const std::string& nome, const std::string& endereco) {
  return {"netsh",
          {"interface", "ipv4", "set", "dnsservers", "name=" + nome, "source=static",
           "address=" + endereco, "register=primary", "validate=no"}};
}
Chamada outroIPv4(const std::string& nome, const std::string& endereco) {
  return {"netsh",
          {"interface", "ipv4", "add", "dnsservers", "name=" + nome, "address=" + endereco,
           "validate=no"}};
}
Chamada dhcpIPv6(const std::string& nome) {
  return {"netsh", {"interface", "ipv6", "set", "dnsservers", "name=" + nome, "source=dhcp"}};
}
const Chamada limpeza = {"ipconfig", {"/flushdns"}};

std::string chaveDe(const std::string& guid) {
  return std::string(chaveInterfacesTcpip) + guid;
}

class Rede : public ::testing::Test {
 protected:
  void gravar(const std::string& guid, const std::string& texto) {
    ASSERT_TRUE(estado_.AlterarEstado([&](Estado& e) { e.Originais[guid] = texto; }).ok());
  }
  void nameServer(const std::string& guid, const std::string& texto) {
    registro_.definir(chaveDe(guid), "NameServer", valorTexto(texto));
  }
  bool arquivoDeEstadoExiste() const { return std::filesystem::exists(arquivo_); }

  teste::PastaTemporaria temporaria_{"tessora-rede"};
  std::string pasta_ = temporaria_.texto();
  std::string arquivo_ = pasta_ + "/estado.json";
  AdaptadoresFalsos adaptadores_;
  ExecutorFalso executor_;
  RegistroFalso registro_;
  ArmazemEstado estado_{[this] { return arquivo_; }};
  DNSAdaptadores dns_{adaptadores_, executor_, registro_, estado_};
};

TEST(TextoEndereco, IPv4EFormaDaRFC5952) {
  const struct Caso {
    EnderecoIP endereco;
    const char* texto;
  } casos[] = {
      {v4(127, 0, 0, 1), "127.0.0.1"},
      {v4(0, 0, 0, 0), "0.0.0.0"},
      {v4(255, 255, 255, 255), "255.255.255.255"},
      {v6({0, 0, 0, 0, 0, 0, 0xffff, 0x7f00}), "::ffff:7f00"},  // not mapped: word 5 is 0
      {v6({0, 0, 0, 0, 0, 0xffff, 0x7f00, 1}), "127.0.0.1"},    // IPv4-mapped
      {v6({0, 0, 0, 0, 0, 0, 0, 1}), "::1"},
      {v6({0, 0, 0, 0, 0, 0, 0, 0}), "::"},
      {v6({1, 0, 0, 0, 0, 0, 0, 0}), "1::"},
      {v6({0xfec0, 0, 0, 0xffff, 0, 0, 0, 1}), "fec0:0:0:ffff::1"},          // longer run wins
      {v6({0x2001, 0xdb8, 0, 0, 1, 0, 0, 1}), "2001:db8::1:0:0:1"},          // first of equal runs
      {v6({0x2001, 0xdb8, 0, 1, 1, 1, 1, 1}), "2001:db8:0:1:1:1:1:1"},       // one zero group stays
      {v6({0x2001, 0x0db8, 0x00a0, 0, 0, 0, 0, 0x000f}), "2001:db8:a0::f"},  // no leading zeros
      {v6({0xABCD, 0xEF01, 0, 0, 0, 0, 0, 0}), "abcd:ef01::"},               // lower case
      {v6({0xfe80, 0, 0, 0, 0x00fc, 0x00ff, 0xfe00, 1}), "fe80::fc:ff:fe00:1"},
  };
  for (const auto& c : casos) {
    EXPECT_EQ(textoEndereco(c.endereco), c.texto) << c.texto;
  }
}

TEST(DnsCorreto, ServidoresAceitosPorModo) {
  const EnderecoIP roteador6 = v6({0x2001, 0xdb8, 0, 0, 0, 0, 0, 0x53});
  const struct Caso {
    const char* nome;
    Modo modo;
    bool ipv6Local;  // the proxy holds [::1]:53
    std::vector<EnderecoIP> dns;
    bool correto;
  } casos[] = {
      {"127.0.0.1 alone", Modo::local, true, {loopback4}, true},
      {"127.0.0.1 and ::1", Modo::local, true, {loopback4, loopback6}, true},
      {"127.0.0.1 and the three site-local",
       Modo::local,
       true,
       {loopback4, siteLocal(1), siteLocal(2), siteLocal(3)},
       true},
      {"127.0.0.1 as IPv4-mapped",
       Modo::local,
       true,
       {v6({0, 0, 0, 0, 0, 0xffff, 0x7f00, 1})},
       true},
      {"127.0.0.1 then a router", Modo::local, true, {loopback4, v4(192, 0, 2, 53)}, false},
      {"no server", Modo::local, true, {}, false},
      {"ipServico in local mode", Modo::local, true, {ipServicoIP()}, false},
      {"fec0::ffff:... is not the prefix",
       Modo::local,
       true,
       {loopback4, v6({0xfec0, 0, 0, 0, 0xffff, 0, 0, 1})},
       false},
      {"a router's IPv6 in local mode", Modo::local, true, {loopback4, roteador6}, false},
      // Another program holds [::1]:53: ::1 would send names to it.
      {"::1 while another program holds it", Modo::local, false, {loopback4, loopback6}, false},
      {"127.0.0.1 alone, ::1 held by another", Modo::local, false, {loopback4, siteLocal(1)}, true},
      {"ipServico alone", Modo::direto, false, {ipServicoIP()}, true},
      {"ipServico and site-local", Modo::direto, false, {ipServicoIP(), siteLocal(1)}, true},
      {"127.0.0.1 in direct mode", Modo::direto, false, {loopback4}, false},
      {"::1 in direct mode", Modo::direto, false, {ipServicoIP(), loopback6}, false},
      {"ipServico and a router's IPv6", Modo::direto, false, {ipServicoIP(), roteador6}, false},
      {"no server", Modo::direto, false, {}, false},
  };
  for (const auto& c : casos) {
    adaptador a{"{A}", "Ethernet", c.dns, true};
    EXPECT_EQ(dnsCorreto(a, c.modo, c.ipv6Local), c.correto)
        << c.nome << " / " << textoModo(c.modo);
  }
}

TEST_F(Rede, PassoExecutaOsComandosExatos) {
  // One argument per element, whatever the name holds: spaces, quotes, non-ASCII, a backslash.
  const std::string nome = "Conex\xC3\xA3o \"Wi-Fi\" 2\\";
  const EnderecoIP roteador6 = v6({0x2001, 0xdb8, 0, 0, 0, 0, 0, 0x53});
  const struct Caso {
    const char* nome;
    Modo modo;
    bool ipv6Local;
    std::vector<EnderecoIP> dns;
    bool temIPv6;
    Comandos comandos;
  } casos[] = {
      {"local, right", Modo::local, true, {loopback4, loopback6}, true, {}},
      {"local, right with site-local",
       Modo::local,
       true,
       {loopback4, siteLocal(1), siteLocal(2), siteLocal(3)},
       true,
       {}},
      {"local, a router after the proxy",
       Modo::local,
       true,
       {loopback4, v4(192, 0, 2, 53)},
       false,
       {forcarIPv4(nome, "127.0.0.1"), limpeza}},
      {"local, no server, with IPv6",
       Modo::local,
       true,
       {},
       true,
       {forcarIPv4(nome, "127.0.0.1"), forcarIPv6(nome), limpeza}},
      {"local, only a router's IPv6 wrong: IPv6 alone is set",
       Modo::local,
       true,
       {loopback4, roteador6},
       true,
       {forcarIPv6(nome), limpeza}},
      {"local, [::1]:53 held by another: ::1 is cleared, IPv4 left alone",
       Modo::local,
       false,
       {loopback4, loopback6},
       true,
       {limparIPv6(nome), limpeza}},
      {"local, [::1]:53 held by another, no server: IPv4 set, IPv6 never ::1",
       Modo::local,
       false,
       {},
       true,
       {forcarIPv4(nome, "127.0.0.1"), limpeza}},
      {"direct, pointing at the proxy: no IPv6 server to clear",
       Modo::direto,
       false,
       {loopback4},
       true,
       {forcarIPv4(nome, ipServico), limpeza}},
      {"direct, a router's IPv6: cleared, IPv4 left alone",
       Modo::direto,
       false,
       {ipServicoIP(), roteador6},
       true,
       {limparIPv6(nome), limpeza}},
      {"direct, both wrong",
       Modo::direto,
       false,
       {v4(192, 0, 2, 53), roteador6},
       true,
       {forcarIPv4(nome, ipServico), limparIPv6(nome), limpeza}},
      {"direct, right", Modo::direto, false, {ipServicoIP(), siteLocal(2)}, true, {}},
  };
  for (const auto& c : casos) {
    executor_.limpar();
    adaptadores_.definir({{"{A1}", nome, c.dns, c.temIPv6}});
    const ResultadoGarantir r = dns_.GarantirDNS(c.modo, c.ipv6Local);
    EXPECT_EQ(executor_.chamadas(), c.comandos) << c.nome;
    EXPECT_EQ(r, (ResultadoGarantir{c.comandos.empty() ? 0 : 1, true, {"{A1}"}})) << c.nome;
  }
}

// Direct mode with a server the router gave over IPv6: the first pass clears it, and once Windows
// lists only its site-local placeholders the passes are quiet (no command, no flush).
TEST_F(Rede, IPv6DoRoteadorLimpoUmaVezDepoisPassosQuietos) {
  const EnderecoIP roteador6 = v6({0x2001, 0xdb8, 0, 0, 0, 0, 0, 0x53});
  adaptadores_.definir({{"{A1}", "Ethernet", {ipServicoIP(), roteador6}, true}});
  EXPECT_EQ(semLista(dns_.GarantirDNS(Modo::direto, false)), (ResultadoGarantir{1, true, {}}));
  EXPECT_EQ(executor_.chamadas(), (Comandos{limparIPv6("Ethernet"), limpeza}));

  adaptadores_.definir({{"{A1}", "Ethernet", {ipServicoIP(), siteLocal(1), siteLocal(2)}, true}});
  executor_.limpar();
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(semLista(dns_.GarantirDNS(Modo::direto, false)), (ResultadoGarantir{0, true, {}}));
  EXPECT_THAT(executor_.chamadas(), IsEmpty());
  // IPv4 was never wrong, so nothing was recorded for the restore to put back.
  EXPECT_EQ(estado_.LerEstado().Originais.count("{A1}"), 0u);
}

TEST_F(Rede, PassoCertoNaoTocaRegistroNemEstado) {
  std::vector<adaptador> lista;
  for (int i = 0; i < 12; ++i) {
    lista.push_back({"{G" + std::to_string(i) + "}",
                     "Rede " + std::to_string(i),
                     {loopback4, siteLocal(1)},
                     i % 2 == 0});
  }
  adaptadores_.definir(lista);
  EXPECT_EQ(semLista(dns_.GarantirDNS(Modo::local, true)), (ResultadoGarantir{0, true, {}}));
  EXPECT_TRUE(executor_.chamadas().empty());
  EXPECT_EQ(registro_.aberturas(), 0);
  EXPECT_FALSE(arquivoDeEstadoExiste());

  adaptadores_.definir({});
  EXPECT_EQ(semLista(dns_.GarantirDNS(Modo::local, true)), (ResultadoGarantir{0, true, {}}));
  EXPECT_TRUE(executor_.chamadas().empty());
}

TEST_F(Rede, FalhaDeUmIPv4DerrubaOkMasOsOutrosSeguem) {
  adaptadores_.definir({
      {"{A1}", "Falha", {}, true},
      {"{B2}", "Boa", {v4(192, 0, 2, 1)}, true},
      {"{C3}", "Certa", {loopback4}, false},
  });
  // The failing adapter's IPv6 command fails too, and so does the flush: neither counts.
  executor_.responder([](const Chamada& c) {
    const bool falha =
        c.programa == "ipconfig" || (c.argumentos.size() > 4 && c.argumentos[4] == "name=Falha");
    return falha ? Erro("exit status 1") : Erro();
  });
  EXPECT_EQ(semLista(dns_.GarantirDNS(Modo::local, true)), (ResultadoGarantir{2, false, {}}));
  EXPECT_EQ(executor_.chamadas(),
            (Comandos{forcarIPv4("Falha", "127.0.0.1"), forcarIPv6("Falha"),
                      forcarIPv4("Boa", "127.0.0.1"), forcarIPv6("Boa"), limpeza}));

  // Only the IPv6 command fails: the pass is still ok.
  executor_.limpar();
  executor_.responder([](const Chamada& c) {
    return c.argumentos.size() > 1 && c.argumentos[1] == "ipv6" ? Erro("exit status 1") : Erro();
  });
  EXPECT_EQ(semLista(dns_.GarantirDNS(Modo::local, true)), (ResultadoGarantir{2, true, {}}));
}

TEST_F(Rede, FalhaAoListarNaoFazNada) {
  adaptadores_.falhar("GetAdaptersAddresses: out of memory");
  EXPECT_EQ(semLista(dns_.GarantirDNS(Modo::local, true)), (ResultadoGarantir{0, false, {}}));
  EXPECT_TRUE(executor_.chamadas().empty());
  EXPECT_EQ(registro_.aberturas(), 0);
  EXPECT_FALSE(arquivoDeEstadoExiste());
}

TEST_F(Rede, OriginalIPv4LidoDoRegistro) {
  const std::string guid = "{A1}";
  const struct Caso {
    const char* nome;
    std::optional<ValorRegistro> valor;  // nothing: no value
    std::string esperado;
  } casos[] = {
      {"two servers with a comma", valorTexto("192.0.2.53,198.51.100.7"),
       "192.0.2.53,198.51.100.7"},
      {"odd shape kept as read", valorTexto(" 192.0.2.53  2001:db8::1,,lixo, "),
       " 192.0.2.53  2001:db8::1,,lixo, "},
      {"expandable text", ValorRegistro{tipoRegExpandSZ, valorTexto("192.0.2.9").dados},
       "192.0.2.9"},
      {"already the proxy", valorTexto("192.0.2.53,127.0.0.1"), ""},
      {"the proxy inside a longer address", valorTexto("127.0.0.10"), ""},
      {"already the service", valorTexto(std::string(ipServico) + " 192.0.2.53"), ""},
      {"a number", valorNumero(7), ""},
      {"no value", std::nullopt, ""},
  };
  for (const auto& c : casos) {
    RegistroFalso limpo;
    if (c.valor) limpo.definir(chaveDe(guid), "NameServer", *c.valor);
    if (!c.valor) limpo.definir(chaveDe(guid), "Outro", valorTexto("x"));
    ArmazemEstado vazio([this] { return arquivo_; });
    DNSAdaptadores d(adaptadores_, executor_, limpo, vazio);
    EXPECT_EQ(d.dnsOriginalIPv4(guid), c.esperado) << c.nome;
  }

  // A key that is missing, or that cannot be opened, reads as empty.
  EXPECT_EQ(dns_.dnsOriginalIPv4("{ausente}"), "");
  nameServer("{negado}", "192.0.2.53");
  registro_.recusar(chaveDe("{negado}"));
  EXPECT_EQ(dns_.dnsOriginalIPv4("{negado}"), "");
}

TEST_F(Rede, OriginalGravadoUmaVezENuncaSobrescrito) {
  nameServer("{A1}", "192.0.2.53,198.51.100.7");
  nameServer("{B2}", "127.0.0.1");
  adaptadores_.definir(
      {{"{A1}", "Ethernet", {v4(192, 0, 2, 53)}, false}, {"{B2}", "Wi-Fi", {}, false}});

  dns_.GarantirDNS(Modo::local, true);
  EXPECT_EQ(estado_.LerEstado().Originais, (std::map<std::string, std::string>{
                                               {"{A1}", "192.0.2.53,198.51.100.7"}, {"{B2}", ""}}));
  EXPECT_TRUE(arquivoDeEstadoExiste());
  EXPECT_EQ(registro_.aberturas(), 2);

  // Still wrong on later passes (say, a manual change): the commands run again, the registry is
  // not read again and the record stays.
  nameServer("{A1}", "203.0.113.9");
  executor_.limpar();
  EXPECT_EQ(semLista(dns_.GarantirDNS(Modo::local, true)), (ResultadoGarantir{2, true, {}}));
  EXPECT_EQ(executor_.chamadas().size(), 3u);
  EXPECT_EQ(registro_.aberturas(), 2);
  EXPECT_EQ(estado_.LerEstado().Originais.at("{A1}"), "192.0.2.53,198.51.100.7");
}

TEST_F(Rede, PassosSobrepostosGuardamOPrimeiroRegistro) {
  nameServer("{A1}", "192.0.2.53");
  adaptadores_.definir({{"{A1}", "Ethernet", {v4(192, 0, 2, 53)}, false}});

  // The first pass finds no record and stops inside its registry read...
  registro_.retencaoAbrir.reterProxima();
  std::thread primeiro([&] { dns_.GarantirDNS(Modo::local, true); });
  registro_.retencaoAbrir.esperarRetida();
  // ...while a second pass records, and the value then changes under the first one.
  EXPECT_EQ(semLista(dns_.GarantirDNS(Modo::local, true)), (ResultadoGarantir{1, true, {}}));
  nameServer("{A1}", "198.51.100.9");
  registro_.retencaoAbrir.soltar();
  primeiro.join();

  EXPECT_EQ(estado_.LerEstado().Originais,
            (std::map<std::string, std::string>{{"{A1}", "192.0.2.53"}}));
}

TEST_F(Rede, EstadoQueNaoGravaNaoImpedeAMudanca) {
  // The state file's folder is a regular file, so every write fails.
  std::filesystem::create_directories(pasta_);
  { std::ofstream(pasta_ + "/arquivo") << "x"; }
  arquivo_ = pasta_ + "/arquivo/estado.json";
  nameServer("{A1}", "192.0.2.53");
  adaptadores_.definir({{"{A1}", "Ethernet", {}, false}});

  EXPECT_EQ(semLista(dns_.GarantirDNS(Modo::local, true)), (ResultadoGarantir{1, true, {}}));
  EXPECT_EQ(executor_.chamadas(), (Comandos{forcarIPv4("Ethernet", "127.0.0.1"), limpeza}));
  EXPECT_EQ(estado_.LerEstado().Originais.at("{A1}"), "192.0.2.53");  // kept in memory
}

TEST_F(Rede, RestauraCadaAdaptadorPresente) {
  const struct Caso {
    const char* nome;
    std::optional<std::string> gravado;  // nothing: never recorded
    Comandos comandos;
  } casos[] = {
      {"comma",
       "192.0.2.53,198.51.100.7",
       {primeiroIPv4("Eth 1", "192.0.2.53"), outroIPv4("Eth 1", "198.51.100.7"),
        dhcpIPv6("Eth 1")}},
      {"space",
       "192.0.2.53 198.51.100.7",
       {primeiroIPv4("Eth 1", "192.0.2.53"), outroIPv4("Eth 1", "198.51.100.7"),
        dhcpIPv6("Eth 1")}},
      {"odd shape: empty pieces dropped, nothing validated",
       " 192.0.2.53,, lixo ,2001:db8::1,",
       {primeiroIPv4("Eth 1", "192.0.2.53"), outroIPv4("Eth 1", "lixo"),
        outroIPv4("Eth 1", "2001:db8::1"), dhcpIPv6("Eth 1")}},
      {"empty: DHCP", "", {dhcpIPv4("Eth 1"), dhcpIPv6("Eth 1")}},
      {"only separators: DHCP", " , ", {dhcpIPv4("Eth 1"), dhcpIPv6("Eth 1")}},
      {"never recorded: DHCP", std::nullopt, {dhcpIPv4("Eth 1"), dhcpIPv6("Eth 1")}},
  };
  for (const auto& c : casos) {
    ArmazemEstado e([this] { return arquivo_; });
    if (c.gravado) {
      ASSERT_TRUE(e.AlterarEstado([&](Estado& s) { s.Originais["{A1}"] = *c.gravado; }).ok());
    }
    const Estado antes = e.LerEstado();
    ExecutorFalso ex;
    // The name is the one the adapter has now, not the one it had when it was recorded.
    adaptadores_.definir({{"{A1}", "Eth 1", {loopback4}, true}});
    DNSAdaptadores d(adaptadores_, ex, registro_, e);
    std::ignore = d.RestaurarDNS();
    Comandos esperado = c.comandos;
    esperado.push_back(limpeza);
    EXPECT_EQ(ex.chamadas(), esperado) << c.nome;
    EXPECT_EQ(e.LerEstado(), antes) << c.nome;
  }
}

std::string chaveDe6(const std::string& guid) {
  return std::string(chaveInterfacesTcpip6) + guid;
}

// A recorded adapter that is not listed (Wi-Fi off, a USB adapter unplugged) gets its servers back
// in its interface's keys, which Windows reads when it comes back; netsh is run for listed ones
// only. Keys that do not exist are never created.
TEST_F(Rede, RestauroDeAusentesPeloRegistro) {
  const struct Caso {
    const char* nome;
    std::string gravado;
    bool chave4, chave6;                  // the interface's keys exist
    std::optional<std::string> ns4, ns6;  // NameServer afterwards (nothing: no such key)
    bool devolvido;
  } casos[] = {
      {"servers, comma", "192.0.2.53,198.51.100.7", true, true, "192.0.2.53,198.51.100.7", "",
       true},
      {"servers, space", "192.0.2.53 198.51.100.7", true, true, "192.0.2.53,198.51.100.7", "",
       true},
      {"DHCP", "", true, true, "", "", true},
      {"no IPv6 key", "192.0.2.53", true, false, "192.0.2.53", std::nullopt, true},
      {"no key at all: gone for good", "192.0.2.53", false, false, std::nullopt, std::nullopt,
       false},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    RegistroFalso registro;
    if (c.chave4) registro.definir(chaveDe("{ausente}"), "NameServer", valorTexto("127.0.0.1"));
    if (c.chave6) registro.definir(chaveDe6("{ausente}"), "NameServer", valorTexto("::1"));
    ArmazemEstado e([this] { return arquivo_; });
    ASSERT_TRUE(e.AlterarEstado([&](Estado& s) {
                   s.Originais["{ausente}"] = c.gravado;
                   s.Originais["{A1}"] = "";
                 }).ok());
    ExecutorFalso ex;
    adaptadores_.definir({{"{A1}", "Ethernet", {loopback4}, false}});
    DNSAdaptadores d(adaptadores_, ex, registro, e);

    const std::vector<RestauroRegistro> devolvidos = d.RestaurarDNS();
    EXPECT_EQ(ex.chamadas(), (Comandos{dhcpIPv4("Ethernet"), dhcpIPv6("Ethernet"), limpeza}));
    auto texto = [&](const std::string& chave) -> std::optional<std::string> {
      auto v = registro.valor(chave, "NameServer");
      if (!v) return std::nullopt;
      return lerTextoRegistro(*v);
    };
    EXPECT_EQ(texto(chaveDe("{ausente}")), c.ns4);
    EXPECT_EQ(texto(chaveDe6("{ausente}")), c.ns6);
    EXPECT_EQ(registro.existe(chaveDe("{ausente}")), c.chave4);
    EXPECT_EQ(registro.existe(chaveDe6("{ausente}")), c.chave6);
    // The listed adapter is not touched in the registry.
    EXPECT_FALSE(registro.existe(chaveDe("{A1}")));
    if (c.devolvido) {
      EXPECT_EQ(devolvidos, (std::vector<RestauroRegistro>{{"{ausente}", *c.ns4}}));
    } else {
      EXPECT_TRUE(devolvidos.empty());
    }
  }
}

TEST_F(Rede, RestauroDeAusenteComChaveRecusadaNaoEDevolvido) {
  gravar("{ausente}", "192.0.2.53");
  registro_.definir(chaveDe("{ausente}"), "NameServer", valorTexto("127.0.0.1"));
  registro_.recusar(chaveDe("{ausente}"));
  adaptadores_.definir({});
  EXPECT_TRUE(dns_.RestaurarDNS().empty());
  EXPECT_EQ(executor_.chamadas(), (Comandos{limpeza}));
}

TEST_F(Rede, RestauroLimpaSempre) {
  gravar("{ausente}", "192.0.2.53");
  gravar("{A1}", "");
  // No adapter can be listed: only the flush; the record stays.
  for (bool falha : {false, true}) {
    ExecutorFalso ex;
    AdaptadoresFalsos vazio;
    if (falha) vazio.falhar("no adapters");
    DNSAdaptadores d(vazio, ex, registro_, estado_);
    std::ignore = d.RestaurarDNS();
    EXPECT_EQ(ex.chamadas(), (Comandos{limpeza})) << falha;
  }
  EXPECT_EQ(estado_.LerEstado().Originais.size(), 2u);
}

TEST_F(Rede, NenhumPassoMudaAdaptadorDepoisDoRestauro) {
  adaptadores_.definir({{"{A1}", "Primeiro", {}, true}, {"{B2}", "Segundo", {}, true}});
  gravar("{A1}", "192.0.2.53");
  gravar("{B2}", "");

  // The pass stops inside its first netsh call until the restore has begun.
  std::mutex mu;
  std::condition_variable cv;
  bool dentro = false, solto = false;
  executor_.responder([&](const Chamada& c) {
    if (c.argumentos.size() > 4 && c.argumentos[4] == "name=Primeiro" &&
        c.argumentos[5] == "source=static" && c.argumentos[7] == "register=none") {
      std::unique_lock t(mu);
      dentro = true;
      cv.notify_all();
      cv.wait(t, [&] { return solto; });
    }
    return Erro();
  });
  ResultadoGarantir doPasso;
  std::thread passo([&] { doPasso = dns_.GarantirDNS(Modo::local, true); });
  {
    std::unique_lock t(mu);
    cv.wait(t, [&] { return dentro; });
  }
  std::thread restauro([&] { dns_.RestaurarDNS(); });
  while (!dns_.restaurando())
    std::this_thread::yield();
  {
    std::lock_guard t(mu);
    solto = true;
    cv.notify_all();
  }
  passo.join();
  restauro.join();

  // The pass finished the adapter it was on, left the other one to the restore, and said that
  // DNS is not in force; the restore ran after it.
  EXPECT_EQ(semLista(doPasso), (ResultadoGarantir{1, false, {}}));
  EXPECT_EQ(executor_.chamadas(),
            (Comandos{forcarIPv4("Primeiro", "127.0.0.1"), forcarIPv6("Primeiro"), limpeza,
                      primeiroIPv4("Primeiro", "192.0.2.53"), dhcpIPv6("Primeiro"),
                      dhcpIPv4("Segundo"), dhcpIPv6("Segundo"), limpeza}));

  // A pass started afterwards (a resume task's, say) runs nothing and does not even list.
  executor_.limpar();
  const int listagens = adaptadores_.chamadas();
  EXPECT_EQ(semLista(dns_.GarantirDNS(Modo::local, true)), (ResultadoGarantir{0, false, {}}));
  EXPECT_TRUE(executor_.chamadas().empty());
  EXPECT_EQ(adaptadores_.chamadas(), listagens);
}

}  // namespace
}  // namespace tessora

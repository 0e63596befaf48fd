// The home network as the adapters show it: suffixes, and the servers recorded or given by DHCP.
#include "rede_casa.h"

#include <gtest/gtest.h>

#include <map>

#include "adaptadores_falsos.h"
#include "config.h"
#include "executor_falso.h"
#include "pasta_temporaria.h"
#include "rede.h"
#include "registro_falso.h"

namespace tessora {
namespace {

using teste::AdaptadoresFalsos;
using teste::ExecutorFalso;
using teste::RegistroFalso;

adaptador comSufixo(std::string guid, std::string sufixo) {
  adaptador a;
  a.GUID = std::move(guid);
  a.Nome = "Ethernet " + a.GUID;
  a.DNS = {EnderecoIP::v4(127, 0, 0, 1)};
  a.sufixoDNS = std::move(sufixo);
  return a;
}

class RedeCasa : public ::testing::Test {
 protected:
  void dhcp(const std::string& guid, ValorRegistro v) {
    registro_.definir(std::string(chaveInterfacesTcpip) + guid, std::string(valorDhcpNameServer),
                      std::move(v));
  }

  teste::PastaTemporaria temporaria_{"tessora-rede-casa"};
  std::string arquivo_ = temporaria_.texto() + "/estado.json";
  AdaptadoresFalsos adaptadores_;
  ExecutorFalso executor_;
  RegistroFalso registro_;
  ArmazemEstado estado_{[this] { return arquivo_; }};
  DNSAdaptadores dns_{adaptadores_, executor_, registro_, estado_};
};

TEST_F(RedeCasa, SufixosEServidoresDeCadaAdaptador) {
  const std::string servico(ipServico);
  const struct Caso {
    const char* nome;
    std::vector<adaptador> adaptadores;
    std::map<std::string, std::string> originais;
    std::map<std::string, ValorRegistro> dhcp;  // GUID -> DhcpNameServer
    RedeLocal esperada;
  } casos[] = {
      {"DHCP",
       {comSufixo("{A1}", "Casa.Example.")},
       {},
       {{"{A1}", valorTexto("192.168.1.1 192.168.1.2")}},
       {{"192.168.1.1:53", "192.168.1.2:53"}, {"casa.example"}}},
      {"estaticos gravados antes do DHCP",
       {comSufixo("{A1}", "")},
       {{"{A1}", "10.0.0.53,10.0.0.54"}},
       {{"{A1}", valorTexto("192.168.1.1")}},
       {{"10.0.0.53:53", "10.0.0.54:53"}, {}}},
      {"gravado vazio quer dizer DHCP",
       {comSufixo("{A1}", "")},
       {{"{A1}", ""}},
       {{"{A1}", valorTexto("192.168.1.1")}},
       {{"192.168.1.1:53"}, {}}},
      {"dois adaptadores em ordem, sem repetir",
       {comSufixo("{A1}", "casa.example"), comSufixo("{B2}", "CASA.example")},
       {},
       {{"{A1}", valorTexto("192.168.1.1")}, {"{B2}", valorTexto("192.168.1.1 10.1.1.1")}},
       {{"192.168.1.1:53", "10.1.1.1:53"}, {"casa.example"}}},
      {"nunca este computador nem o servico",
       {comSufixo("{A1}", "")},
       {},
       {{"{A1}", valorTexto("127.0.0.1 0.0.0.0 " + servico + " 192.168.0.1")}},
       {{"192.168.0.1:53"}, {}}},
      {"so enderecos IPv4",
       {comSufixo("{A1}", "")},
       {},
       {{"{A1}", valorTexto("fe80::1 256.1.1.1 1.2.3 1.2.3.4.5 roteador 192.168.0.1")}},
       {{"192.168.0.1:53"}, {}}},
      {"sem valor, ou valor que nao e texto",
       {comSufixo("{A1}", "lan"), comSufixo("{B2}", "")},
       {},
       {{"{B2}", valorNumero(7)}},
       {{}, {"lan"}}},
  };
  for (const auto& c : casos) {
    RegistroFalso registro;
    for (const auto& [guid, v] : c.dhcp)
      registro.definir(std::string(chaveInterfacesTcpip) + guid, std::string(valorDhcpNameServer),
                       v);
    EXPECT_EQ(redeLocalDe(c.adaptadores, c.originais, registro), c.esperada) << c.nome;
  }
}

TEST_F(RedeCasa, PeloObjetoDoPasso) {
  ASSERT_TRUE(estado_.AlterarEstado([](Estado& e) { e.Originais["{A1}"] = "10.0.0.53"; }).ok());
  dhcp("{B2}", valorTexto("192.168.1.1"));
  adaptadores_.definir({comSufixo("{A1}", "Escritorio.Example"), comSufixo("{B2}", "")});
  const RedeLocal esperada{{"10.0.0.53:53", "192.168.1.1:53"}, {"escritorio.example"}};
  EXPECT_EQ(dns_.redeLocal(), esperada);

  adaptadores_.falhar("GetAdaptersAddresses: falhou");
  EXPECT_EQ(dns_.redeLocal(), std::nullopt);
  EXPECT_TRUE(executor_.chamadas().empty());  // reading the network changes nothing
}

}  // namespace
}  // namespace tessora

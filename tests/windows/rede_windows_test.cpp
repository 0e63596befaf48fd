// The Win32 registry and adapter list on Wine: values and keys under HKEY_LOCAL_MACHINE, the
// browser policies written for real, an adapter's "NameServer" read back, and the host's adapters.
#include <winsock2.h>
#include <ws2tcpip.h>

#include "win32.h"

// iphlpapi.h needs the socket headers above it.
#include <gtest/gtest.h>
#include <iphlpapi.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "adaptadores.h"
#include "adaptadores_falsos.h"
#include "estado.h"
#include "executor_falso.h"
#include "politicas.h"
#include "rede.h"
#include "registro_falso.h"
#include "texto.h"

namespace tessora {
namespace {

const std::string chaveTeste = "SOFTWARE\\TessoraTeste\\rede";

std::optional<ValorRegistro> lerValor(const std::string& chave, const std::string& nome) {
  auto k = registroSistema().abrirChave(chave, acessoConsultarValor);
  if (!k.ok()) return std::nullopt;
  return (*k)->ler(nome);
}

TEST(RegistroWindows, ValoresEChaves) {
  Registro& r = registroSistema();
  std::ignore = r.apagarChave(chaveTeste + "\\filha");
  std::ignore = r.apagarChave(chaveTeste);

  EXPECT_FALSE(r.abrirChave(chaveTeste, acessoConsultarValor).ok());
  auto k = r.criarChave(chaveTeste, acessoConsultarValor | acessoDefinirValor);
  ASSERT_TRUE(k.ok()) << k.erro().texto();

  const std::string longo(5000, 'x');  // larger than any first guess of the value's size
  const struct Caso {
    const char* nome;
    ValorRegistro valor;
  } casos[] = {
      {"texto", valorTexto("Conex\xC3\xA3o 192.0.2.53,198.51.100.7")},
      {"expandir", ValorRegistro{tipoRegExpandSZ, valorTexto("%SystemRoot%").dados}},
      {"numero", valorNumero(0xA1B2C3D4)},
      {"quad", ValorRegistro{tipoRegQWORD, {1, 0, 0, 0, 1, 0, 0, 0}}},
      {"vazio", ValorRegistro{tipoRegSZ, {}}},
      {"longo", valorTexto(longo)},
  };
  for (const auto& c : casos) {
    EXPECT_TRUE((*k)->escrever(c.nome, c.valor).ok()) << c.nome;
    EXPECT_EQ((*k)->ler(c.nome), c.valor) << c.nome;
  }
  EXPECT_EQ(lerTextoRegistro(*(*k)->ler("longo")), longo);
  EXPECT_EQ(lerNumeroRegistro(*(*k)->ler("quad")), 0x100000001u);

  EXPECT_TRUE((*k)->apagarValor("numero").ok());
  EXPECT_FALSE((*k)->ler("numero"));
  EXPECT_FALSE((*k)->apagarValor("numero").ok());  // already gone
  EXPECT_FALSE((*k)->ler("ausente"));

  // A key with a subkey is not deleted; without it, it goes with its values.
  ASSERT_TRUE(r.criarChave(chaveTeste + "\\filha", acessoDefinirValor).ok());
  EXPECT_FALSE(r.apagarChave(chaveTeste).ok());
  EXPECT_TRUE(r.apagarChave(chaveTeste + "\\filha").ok());
  k = Erro("closed");  // the key's handle is closed here
  EXPECT_TRUE(r.apagarChave(chaveTeste).ok());
  EXPECT_FALSE(r.abrirChave(chaveTeste, acessoConsultarValor).ok());
  EXPECT_FALSE(r.apagarChave(chaveTeste).ok());
}

TEST(PoliticasWindows, AplicarLerDeVoltaERemover) {
  RemoverPoliticas(registroSistema());  // start from a registry without them

  const int total = static_cast<int>(politicasTexto.size() + politicasNumero.size());
  teste::RegistroFalso contador{registroSistema()};
  AplicarPoliticas(contador);
  EXPECT_EQ(contador.escritas(), total);
  for (const PoliticaTexto& p : politicasTexto) {
    EXPECT_EQ(lerValor(std::string(p.chave), std::string(p.nome)), valorTexto(p.valor)) << p.chave;
  }
  for (const PoliticaNumero& p : politicasNumero) {
    EXPECT_EQ(lerValor(std::string(p.chave), std::string(p.nome)), valorNumero(p.valor))
        << p.chave << " " << p.nome;
  }
  AplicarPoliticas(contador);
  EXPECT_EQ(contador.escritas(), total);  // nothing written the second time

  PoliticasNavegador politicas(contador);
  politicas.RemoverPoliticas();
  EXPECT_FALSE(
      registroSistema().abrirChave(std::string(chaveDoHFirefox), acessoConsultarValor).ok());
  EXPECT_TRUE(registroSistema()
                  .abrirChave("SOFTWARE\\Policies\\Google\\Chrome", acessoConsultarValor)
                  .ok());
  EXPECT_FALSE(lerValor("SOFTWARE\\Policies\\Google\\Chrome", "DnsOverHttpsMode"));
  politicas.AplicarPoliticas();
  EXPECT_EQ(contador.escritas(), total);
}

TEST(RedeWindows, NameServerDoRegistro) {
  const std::string guid = "{7E57AB1E-0000-4000-8000-00000000C0DE}";
  const std::string chave = std::string(chaveInterfacesTcpip) + guid;
  auto k = registroSistema().criarChave(chave, acessoDefinirValor);
  ASSERT_TRUE(k.ok()) << k.erro().texto();

  teste::AdaptadoresFalsos adaptadores;
  teste::ExecutorFalso executor;
  ArmazemEstado estado([] { return std::string(); });
  DNSAdaptadores dns(adaptadores, executor, registroSistema(), estado);

  const struct Caso {
    ValorRegistro valor;
    std::string esperado;
  } casos[] = {
      {valorTexto("192.0.2.53,198.51.100.7"), "192.0.2.53,198.51.100.7"},
      {ValorRegistro{tipoRegExpandSZ, valorTexto("192.0.2.53 198.51.100.7").dados},
       "192.0.2.53 198.51.100.7"},
      {valorTexto("127.0.0.1"), ""},
      {valorNumero(1), ""},
  };
  for (const auto& c : casos) {
    ASSERT_TRUE((*k)->escrever("NameServer", c.valor).ok());
    EXPECT_EQ(dns.dnsOriginalIPv4(guid), c.esperado) << c.esperado;
  }
  std::ignore = (*k)->apagarValor("NameServer");
  EXPECT_EQ(dns.dnsOriginalIPv4(guid), "");
  k = Erro("closed");
  EXPECT_TRUE(registroSistema().apagarChave(chave).ok());
  EXPECT_EQ(dns.dnsOriginalIPv4(guid), "");
}

// "GUID DnsSuffix" of each entry that is up and neither the loopback nor a tunnel, straight from
// GetAdaptersAddresses: what the list must hold, in this order.
std::vector<std::string> adaptadoresEsperados() {
  ULONG tamanho = 0;
  std::vector<uint64_t> buffer;
  ULONG codigo = ERROR_BUFFER_OVERFLOW;
  while (codigo == ERROR_BUFFER_OVERFLOW) {
    buffer.assign(tamanho / 8 + 1, 0);
    tamanho = static_cast<ULONG>(buffer.size() * 8);
    codigo = GetAdaptersAddresses(AF_UNSPEC, 0x6, nullptr,
                                  reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &tamanho);
  }
  std::vector<std::string> lista;
  if (codigo != ERROR_SUCCESS) return lista;
  for (auto* a = reinterpret_cast<const IP_ADAPTER_ADDRESSES*>(buffer.data()); a; a = a->Next) {
    if (a->OperStatus == IfOperStatusUp && a->IfType != IF_TYPE_SOFTWARE_LOOPBACK &&
        a->IfType != IF_TYPE_TUNNEL) {
      std::u16string sufixo;
      for (const wchar_t* c = a->DnsSuffix; c != nullptr && *c != L'\0'; ++c) {
        sufixo.push_back(static_cast<char16_t>(*c));
      }
      lista.push_back(std::string(a->AdapterName != nullptr ? a->AdapterName : "") + " " +
                      utf8DeUtf16(sufixo));
    }
  }
  return lista;
}

TEST(RedeWindows, AdaptadoresDoSistema) {
  auto lista = adaptadoresSistema().listarAdaptadores();
  ASSERT_TRUE(lista.ok()) << lista.erro().texto();
  std::vector<std::string> vistos;
  for (const adaptador& a : *lista) {
    vistos.push_back(a.GUID + " " + a.sufixoDNS);
    std::string dns;
    for (const EnderecoIP& e : a.DNS) {
      EXPECT_TRUE(e.tamanho == 4 || e.tamanho == 16);
      dns += " " + textoEndereco(e);
    }
    EXPECT_FALSE(a.Nome.empty()) << a.GUID;
    // What Wine shows of the host, for the record.
    std::printf("adaptador %s \"%s\" IPv6=%d DNS:%s sufixo \"%s\"\n", a.GUID.c_str(),
                a.Nome.c_str(), a.TemIPv6 ? 1 : 0, dns.c_str(), a.sufixoDNS.c_str());
  }
  EXPECT_EQ(vistos, adaptadoresEsperados());
}

}  // namespace
}  // namespace tessora

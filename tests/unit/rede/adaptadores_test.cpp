// Listing adapters from hand-built IP Helper records: the socket-address decoding rule, the
// filters, the IPv6 test, the names, and the buffer attempts.
#include "adaptadores.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <initializer_list>

#include "fonte_adaptadores_falsa.h"

namespace tessora {
namespace {

using Bytes = std::vector<uint8_t>;
using teste::FonteAdaptadoresFalsa;

// SOCKADDR_IN, 16 bytes.
Bytes sockaddrIPv4(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint16_t familia = familiaIPv4) {
  return {
      static_cast<uint8_t>(familia),
      static_cast<uint8_t>(familia >> 8),  // family, little-endian
      0x00,
      0x35,  // port 53
      a,
      b,
      c,
      d,  // sin_addr
      0,
      0,
      0,
      0,
      0,
      0,
      0,
      0,  // sin_zero
  };
}

// SOCKADDR_IN6, 28 bytes.
Bytes sockaddrIPv6(std::initializer_list<uint8_t> endereco, uint16_t familia = familiaIPv6) {
  Bytes s = {
      static_cast<uint8_t>(familia),
      static_cast<uint8_t>(familia >> 8),  // family, little-endian
      0x00,
      0x35,  // port 53
      0,
      0,
      0,
      0,  // flow info
  };
  s.insert(s.end(), endereco);      // sin6_addr, 16 bytes
  s.insert(s.end(), {1, 0, 0, 0});  // scope id
  return s;
}

const std::initializer_list<uint8_t> linkLocal = {0xfe, 0x80, 0, 0, 0, 0, 0, 0,
                                                  0,    0,    0, 0, 0, 0, 0, 1};
const std::initializer_list<uint8_t> mapeado = {0, 0, 0,    0,    0,  0, 0, 0,
                                                0, 0, 0xff, 0xff, 10, 0, 0, 7};

EnderecoIP ip6(std::initializer_list<uint8_t> bytes) {
  EnderecoIP e;
  std::copy(bytes.begin(), bytes.end(), e.bytes.begin());
  e.tamanho = 16;
  return e;
}

// Keeps the socket addresses alive while records point at them, as Windows' buffer would.
class Memoria {
 public:
  // `tamanho` is the length Windows claims; by default the real one.
  EnderecoSocketBruto endereco(Bytes bytes, std::optional<int32_t> tamanho = std::nullopt) {
    const Bytes& b = guardados_.emplace_back(std::move(bytes));
    return {b.data(), tamanho.value_or(static_cast<int32_t>(b.size()))};
  }

 private:
  std::deque<Bytes> guardados_;
};

AdaptadorBruto ethernet(std::string guid = "{A1}", std::u16string nome = u"Ethernet") {
  AdaptadorBruto b;
  b.AdapterName = std::move(guid);
  b.FriendlyName = std::move(nome);
  b.IfType = 6;
  b.OperStatus = operStatusAtivo;
  return b;
}

TEST(DecodificarEnderecoSocket, RegraDeTamanhoEFamilia) {
  Memoria m;
  const struct Caso {
    const char* nome;
    EnderecoSocketBruto endereco;
    std::optional<EnderecoIP> esperado;
  } casos[] = {
      {"IPv4 of 16 bytes", m.endereco(sockaddrIPv4(192, 0, 2, 53)), EnderecoIP::v4(192, 0, 2, 53)},
      {"IPv4 claiming 15 bytes", m.endereco(sockaddrIPv4(192, 0, 2, 53), 15), std::nullopt},
      {"IPv4 family with 28 bytes", m.endereco(sockaddrIPv6(linkLocal, familiaIPv4)),
       EnderecoIP::v4(0, 0, 0, 0)},  // the 4 bytes at offset 4 are the flow info
      {"IPv6 of 28 bytes", m.endereco(sockaddrIPv6(linkLocal)), ip6(linkLocal)},
      {"IPv6 of 24 bytes", m.endereco(sockaddrIPv6(linkLocal), 24), std::nullopt},
      {"IPv6 family in 16 bytes", m.endereco(sockaddrIPv4(1, 2, 3, 4, familiaIPv6)), std::nullopt},
      {"another family", m.endereco(sockaddrIPv6(linkLocal, 17)), std::nullopt},
      {"family read big-endian would be 2", m.endereco(sockaddrIPv4(1, 2, 3, 4, 0x0200)),
       std::nullopt},
      {"negative length", m.endereco(sockaddrIPv4(1, 2, 3, 4), -5), std::nullopt},
      {"null pointer", {nullptr, 28}, std::nullopt},
  };
  for (const auto& c : casos) {
    EXPECT_EQ(decodificarEnderecoSocket(c.endereco), c.esperado) << c.nome;
  }
}

TEST(AdaptadorDe, SoAtivosQueNaoSaoLoopbackNemTunel) {
  const struct Caso {
    uint32_t ifType;
    uint32_t operStatus;
    bool listado;
  } casos[] = {
      {6, 1, true},     // Ethernet
      {71, 1, true},    // Wi-Fi
      {23, 1, true},    // PPP
      {53, 1, true},    // a virtual adapter: any other type
      {24, 1, false},   // software loopback
      {131, 1, false},  // tunnel
      {6, 2, false},    // down
      {6, 3, false},    // testing
      {6, 5, false},    // dormant
      {6, 6, false},    // not present
      {6, 7, false},    // lower layer down
  };
  for (const auto& c : casos) {
    AdaptadorBruto b = ethernet();
    b.IfType = c.ifType;
    b.OperStatus = c.operStatus;
    EXPECT_EQ(adaptadorDe(b).has_value(), c.listado) << c.ifType << "/" << c.operStatus;
  }
}

TEST(AdaptadorDe, TemIPv6SoComEnderecoIPv6Proprio) {
  Memoria m;
  const auto v4 = m.endereco(sockaddrIPv4(192, 0, 2, 2));
  const struct Caso {
    const char* nome;
    std::vector<EnderecoSocketBruto> unicast;
    bool temIPv6;
  } casos[] = {
      {"IPv4 only", {v4}, false},
      {"IPv4-mapped only", {m.endereco(sockaddrIPv6(mapeado))}, false},
      {"IPv4 and link-local", {v4, m.endereco(sockaddrIPv6(linkLocal))}, true},
      {"IPv6 that does not decode", {v4, m.endereco(sockaddrIPv6(linkLocal), 24)}, false},
      {"almost mapped (::ff:a.b.c.d)",
       {m.endereco(sockaddrIPv6({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 10, 0, 0, 7}))},
       true},
      {"no unicast address", {}, false},
  };
  for (const auto& c : casos) {
    AdaptadorBruto b = ethernet();
    b.unicast = c.unicast;
    auto a = adaptadorDe(b);
    ASSERT_TRUE(a) << c.nome;
    EXPECT_EQ(a->TemIPv6, c.temIPv6) << c.nome;
  }
}

TEST(AdaptadorDe, NomesEServidoresDNS) {
  Memoria m;
  AdaptadorBruto b = ethernet("{4D36E972-E325-11CE}", u"Conex\u00e3o \"Wi-Fi\" 2\\");
  b.dnsServer = {
      m.endereco(sockaddrIPv4(192, 0, 2, 53)),
      m.endereco(sockaddrIPv6(linkLocal), 24),  // left out
      m.endereco(sockaddrIPv6(linkLocal)),
      m.endereco(sockaddrIPv4(198, 51, 100, 7)),
  };
  b.DnsSuffix = u"Casa.Example";
  auto a = adaptadorDe(b);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->GUID, "{4D36E972-E325-11CE}");
  EXPECT_EQ(a->sufixoDNS, "Casa.Example");  // as Windows lists it; the proxy's side lowers it
  EXPECT_EQ(a->Nome, "Conex\xC3\xA3o \"Wi-Fi\" 2\\");
  EXPECT_EQ(a->DNS, (std::vector<EnderecoIP>{EnderecoIP::v4(192, 0, 2, 53), ip6(linkLocal),
                                             EnderecoIP::v4(198, 51, 100, 7)}));

  // Missing names leave the fields empty; the adapter, with no DNS server, is still listed.
  const struct Caso {
    std::optional<std::string> guid;
    std::optional<std::u16string> nome;
  } casos[] = {{std::nullopt, std::nullopt}, {"", u""}};
  for (const auto& c : casos) {
    AdaptadorBruto sem = ethernet();
    sem.AdapterName = c.guid;
    sem.FriendlyName = c.nome;
    sem.DnsSuffix = c.nome;
    auto vazio = adaptadorDe(sem);
    ASSERT_TRUE(vazio);
    EXPECT_EQ(*vazio, adaptador{}) << c.guid.has_value();
  }
}

// Three entries of Windows' chain, the second one down.
std::vector<AdaptadorBruto> tresEntradas() {
  AdaptadorBruto desligado = ethernet("{B2}");
  desligado.OperStatus = 2;
  return {ethernet("{A1}"), desligado, ethernet("{C3}", u"Wi-Fi")};
}

TEST(ListarAdaptadoresDe, TentativasDoBuffer) {
  const struct Caso {
    const char* nome;
    std::vector<FonteAdaptadoresFalsa::Passo> roteiro;
    std::vector<uint32_t> tamanhos;  // offered on each call
    const char* erro;                // nullptr: no error
    size_t listados;
  } casos[] = {
      {"first buffer is enough", {{0}}, {15000}, nullptr, 2},
      {"second call with exactly the size reported",
       {{codigoBufferPequeno, 15713}, {0}},
       {15000, 15713},
       nullptr,
       2},
      {"third call after growing twice",
       {{codigoBufferPequeno, 20000}, {codigoBufferPequeno, 20001}, {0}},
       {15000, 20000, 20001},
       nullptr,
       2},
      {"three overflows: empty list, no error",
       {{codigoBufferPequeno, 20000}, {codigoBufferPequeno, 30000}, {codigoBufferPequeno, 40000}},
       {15000, 20000, 30000},
       nullptr,
       0},
      {"ERROR_NO_DATA at once", {{232}}, {15000}, "Windows error 232", 0},
      {"ERROR_NOT_ENOUGH_MEMORY at once", {{8}}, {15000}, "Windows error 8", 0},
      {"an error after an overflow",
       {{codigoBufferPequeno, 16000}, {87}},
       {15000, 16000},
       "Windows error 87",
       0},
  };
  for (const auto& c : casos) {
    FonteAdaptadoresFalsa fonte(c.roteiro, tresEntradas());
    auto r = listarAdaptadoresDe(fonte);
    EXPECT_EQ(fonte.tamanhos, c.tamanhos) << c.nome;
    if (c.erro != nullptr) {
      ASSERT_FALSE(r.ok()) << c.nome;
      EXPECT_EQ(r.erro().texto(), c.erro) << c.nome;
      EXPECT_EQ(fonte.leituras, 0) << c.nome;
      continue;
    }
    ASSERT_TRUE(r.ok()) << c.nome;
    ASSERT_EQ(r->size(), c.listados) << c.nome;
    EXPECT_EQ(fonte.leituras, c.listados > 0 ? 1 : 0) << c.nome;  // overflowed buffers never read
    if (c.listados > 0) {
      EXPECT_EQ((*r)[0].GUID, "{A1}");
      EXPECT_EQ((*r)[1].Nome, "Wi-Fi");  // chain order kept
    }
  }
}

}  // namespace
}  // namespace tessora

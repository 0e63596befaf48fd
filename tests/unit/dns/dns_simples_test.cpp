// Plain DNS to the home network's servers, against real UDP and TCP sockets on loopback.
#include "dns_simples.h"

#include <gtest/gtest.h>

#include "asio_inclusao.h"
#include "mensagem_dns.h"
#include "mensagens_dns.h"
#include "servidor_dns_rede.h"

namespace tessora {
namespace {

using namespace teste;
using namespace std::chrono_literals;
using asio::ip::udp;

// The same answer carrying the client's identifier.
std::string comId(std::string r, uint16_t id) {
  r.replace(0, 2, u16(id));
  return r;
}

std::optional<std::string> perguntar(const std::vector<uint16_t>& portas, std::string q,
                                     PrazosDNSSimples prazos = {}) {
  asio::io_context io;
  std::vector<udp::endpoint> servidores;
  for (uint16_t p : portas)
    servidores.emplace_back(asio::ip::make_address("127.0.0.1"), p);
  auto f =
      asio::co_spawn(io, perguntarDNSSimples(servidores, std::move(q), prazos), asio::use_future);
  io.run();
  return f.get();
}

// A port on 127.0.0.1 that nothing listens on: taken from the system, then let go.
uint16_t portaFechada() {
  asio::io_context io;
  udp::socket s(io, udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  return s.local_endpoint().port();
}

const std::string umA = registroA(ponteiroPergunta, 60);

TEST(DNSSimples, PerguntaComIdentificadorProprioERespostaComODoCliente) {
  ServidorDNSRede rede(
      [](const std::string& q, bool) { return std::vector{respostaPara(q, umA, 1)}; });
  const std::string q =
      Cabecalho{.id = 0xBEEF, .ar = 1}.bytes() + pergunta("Impressora.lan") + registroOPT();
  const auto r = perguntar({rede.porta()}, q);
  const auto vistas = rede.consultas();
  ASSERT_EQ(vistas.size(), 1u);
  EXPECT_EQ(vistas[0].substr(2), q.substr(2));  // only the identifier is the proxy's own
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, comId(respostaPara(vistas[0], umA, 1), 0xBEEF));
}

TEST(DNSSimples, DatagramasQueNaoRespondemAPerguntaSaoIgnorados) {
  const struct Caso {
    const char* nome;
    std::function<std::string(const std::string& q)> falsa;
  } casos[] = {
      {"outro identificador",
       [](const std::string& q) {
         std::string r = respostaPara(q, umA, 1);
         r[1] = static_cast<char>(r[1] ^ 0x01);
         return r;
       }},
      {"sem QR (a própria pergunta)", [](const std::string& q) { return q; }},
      {"outro nome",
       [](const std::string& q) {
         return respostaPara(q.substr(0, 12) + pergunta("vazamento.lan"), umA, 1);
       }},
      {"outro tipo",
       [](const std::string& q) { return respostaPara(q.substr(0, 12) + pergunta("a.lan", 28)); }},
      {"outra classe",
       [](const std::string& q) {
         return respostaPara(q.substr(0, 12) + pergunta("a.lan", tipoA, 3));
       }},
      {"11 bytes", [](const std::string& q) { return respostaPara(q).substr(0, 11); }},
      {"sem pergunta",
       [](const std::string& q) {
         std::string r = respostaPara(q).substr(0, 12);
         r[5] = 0;
         return r;
       }},
  };
  for (const auto& c : casos) {
    ServidorDNSRede rede([&c](const std::string& q, bool) {
      return std::vector{c.falsa(q), respostaPara(q, umA, 1)};
    });
    const auto r = perguntar({rede.porta()}, consulta(7, "a.lan"));
    ASSERT_TRUE(r) << c.nome;
    EXPECT_EQ(*r, comId(respostaPara(rede.consultas().at(0), umA, 1), 7)) << c.nome;
  }
}

TEST(DNSSimples, NomeComOutrasMaiusculasResponde) {
  // Servers that answer with the case of their own records still answer the question.
  ServidorDNSRede rede([](const std::string& q, bool) {
    return std::vector{respostaPara(q.substr(0, 12) + pergunta("NAS.Home.Arpa"), umA, 1)};
  });
  const auto r = perguntar({rede.porta()}, consulta(8, "nas.home.arpa"));
  ASSERT_TRUE(r);
  EXPECT_EQ(nomePergunta(*r), "nas.home.arpa");
}

TEST(DNSSimples, ServidoresEmOrdemAteUmResponder) {
  const auto silencio = [](const std::string&, bool) { return std::vector<std::string>{}; };
  ServidorDNSRede mudo(silencio);
  ServidorDNSRede bom(
      [](const std::string& q, bool) { return std::vector{respostaPara(q, umA, 1)}; });
  // A closed port is left at once; a silent server after its own limit.
  auto r = perguntar({portaFechada(), mudo.porta(), bom.porta()}, consulta(9, "a.lan"),
                     {.porServidor = 200ms, .total = 30s});
  ASSERT_TRUE(r);
  EXPECT_EQ(idDe(*r), 9);
  EXPECT_EQ(mudo.consultas().size(), 1u);

  // The whole exchange has a limit of its own: servers after it are never asked.
  ServidorDNSRede depois(
      [](const std::string& q, bool) { return std::vector{respostaPara(q, umA, 1)}; });
  r = perguntar({mudo.porta(), mudo.porta(), depois.porta()}, consulta(10, "a.lan"),
                {.porServidor = 300ms, .total = 500ms});
  EXPECT_EQ(r, std::nullopt);
  EXPECT_TRUE(depois.consultas().empty());

  EXPECT_EQ(perguntar({}, consulta(11, "a.lan")), std::nullopt);
}

TEST(DNSSimples, RespostaTruncadaPerguntadaDeNovoPorTCP) {
  const std::string doisA = umA + registroA(ponteiroPergunta, 60);
  const auto roteiro = [&doisA](const std::string& q, bool tcp) {
    return std::vector{tcp ? respostaPara(q, doisA, 2) : respostaPara(q, "", 0, 0x02)};
  };
  {
    ServidorDNSRede rede(roteiro, /*tcp=*/true);
    const auto r = perguntar({rede.porta()}, consulta(12, "grande.lan"));
    const auto vistas = rede.consultas();
    ASSERT_EQ(vistas.size(), 2u);
    EXPECT_EQ(vistas[1], vistas[0]);  // the same query, framed
    EXPECT_EQ(r, comId(respostaPara(vistas[0], doisA, 2), 12));
  }
  {
    // No TCP there: the truncated answer is what the client gets.
    ServidorDNSRede rede(roteiro, /*tcp=*/false);
    const auto r = perguntar({rede.porta()}, consulta(13, "grande.lan"));
    EXPECT_EQ(r, comId(respostaPara(rede.consultas().at(0), "", 0, 0x02), 13));
  }
}

TEST(DNSSimples, MensagemSemPerguntaNaoEEnviada) {
  ServidorDNSRede rede([](const std::string& q, bool) { return std::vector{respostaPara(q)}; });
  std::string semPergunta = consulta(14, "a.lan");
  semPergunta[5] = 0;  // QDCOUNT 0
  EXPECT_EQ(perguntar({rede.porta()}, semPergunta), std::nullopt);
  EXPECT_EQ(perguntar({rede.porta()}, std::string(11, 'x')), std::nullopt);
  ASSERT_TRUE(perguntar({rede.porta()}, consulta(15, "a.lan")));
  EXPECT_EQ(rede.consultas().size(), 1u);
}

}  // namespace
}  // namespace tessora

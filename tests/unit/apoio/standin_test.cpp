// The stand-in for the online service, through real TLS on loopback with libcurl as the client:
// the helper starts it, the resolver answers from its zone, requests are recorded, scripts and
// faults are served, HTTP/2 is negotiated and connections are reused, and its certificates hold
// only the test names.
#include "standin.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessora::teste {
namespace {

using namespace std::string_literals;

// ---- DNS messages ----------------------------------------------------------------------------

constexpr uint16_t tipoA = 1;
constexpr uint16_t tipoAAAA = 28;
constexpr uint16_t tipoMX = 15;

/// In a table of cases: any transfer error will do (curl's code for a dropped connection varies).
constexpr CURLcode qualquerErro = CURL_LAST;

std::string u16(uint16_t v) {
  return {static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)};
}

uint16_t lerU16(const std::string& m, size_t o) {
  return static_cast<uint16_t>(static_cast<uint8_t>(m[o]) << 8 | static_cast<uint8_t>(m[o + 1]));
}

/// The question section for a name, letter case kept: labels, root, type, class IN.
std::string pergunta(const std::string& nome, uint16_t tipo) {
  std::string q;
  size_t inicio = 0;
  while (inicio <= nome.size()) {
    size_t ponto = nome.find('.', inicio);
    if (ponto == std::string::npos) ponto = nome.size();
    q += static_cast<char>(ponto - inicio);  // label length
    q += nome.substr(inicio, ponto - inicio);
    inicio = ponto + 1;
  }
  q += '\0';       // root label
  q += u16(tipo);  // QTYPE
  q += u16(1);     // QCLASS IN
  return q;
}

std::string consulta(uint16_t id, const std::string& nome, uint16_t tipo) {
  return u16(id) +                          // ID
         "\x01\x00"s +                      // QR 0, opcode 0, RD; RA 0, RCODE 0
         u16(1) + u16(0) + u16(0) + u16(0)  // QDCOUNT 1, ANCOUNT, NSCOUNT, ARCOUNT 0
         + pergunta(nome, tipo);
}

struct Registro {
  uint32_t ttl = 0;
  std::string dados;
};

struct RespostaDNS {
  std::string cabecalho;  // the 12 header bytes
  std::string pergunta;   // the question section as it came back
  std::vector<Registro> registros;
};

/// Splits an answer to a query with the given question; nothing when it does not parse.
std::optional<RespostaDNS> lerResposta(const std::string& m, size_t tamanhoPergunta) {
  if (m.size() < 12 + tamanhoPergunta) return std::nullopt;
  RespostaDNS r{m.substr(0, 12), m.substr(12, tamanhoPergunta), {}};
  size_t o = 12 + tamanhoPergunta;
  for (int i = 0; i < lerU16(m, 6); ++i) {
    // name (a 2-byte pointer), type, class, TTL (4), RDLENGTH, RDATA
    if (o + 12 > m.size()) return std::nullopt;
    const uint32_t ttl = static_cast<uint32_t>(lerU16(m, o + 6)) << 16 | lerU16(m, o + 8);
    const size_t n = lerU16(m, o + 10);
    if (o + 12 + n > m.size()) return std::nullopt;
    r.registros.push_back({ttl, m.substr(o + 12, n)});
    o += 12 + n;
  }
  return r;
}

// ---- An HTTPS client -------------------------------------------------------------------------

struct Resposta {
  CURLcode codigo = CURLE_OK;
  long status = 0;
  long versao = 0;  // CURL_HTTP_VERSION_*
  std::string corpo;
  std::string cabecalhos;  // raw, as received
};

struct OpcoesPedido {
  long versao = CURL_HTTP_VERSION_2TLS;
  bool seguir = false;        // follow redirects
  bool descomprimir = false;  // offer gzip and decompress
  long limiteMs = 10000;
};

size_t juntar(char* dados, size_t tamanho, size_t n, void* destino) {
  static_cast<std::string*>(destino)->append(dados, tamanho * n);
  return tamanho * n;
}

/// One libcurl handle: requests made through it share its connections.
class Cliente {
 public:
  explicit Cliente(const StandIn& s) : s_(s) {}

  Resposta post(const std::string& host, const std::string& caminho, const std::string& corpo,
                const std::vector<std::string>& cabecalhos, OpcoesPedido op = {}) {
    CURL* h = h_.get();
    curl_easy_reset(h);
    Resposta r;
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> resolver(nullptr,
                                                                         curl_slist_free_all);
    if (host.find_first_not_of("0123456789.") != std::string::npos) {
      const std::string entrada =
          host + ":" + std::to_string(s_.portaHTTPS()) + ":" + s_.endereco();
      resolver.reset(curl_slist_append(nullptr, entrada.c_str()));
    }
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> lista(nullptr, curl_slist_free_all);
    for (const auto& c : cabecalhos)
      lista.reset(curl_slist_append(lista.release(), c.c_str()));
    const std::string url = s_.url(host, caminho);
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_RESOLVE, resolver.get());
    curl_easy_setopt(h, CURLOPT_CAINFO, s_.arquivoCA().c_str());
    curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, op.versao);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, corpo.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(corpo.size()));
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, lista.get());
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, op.seguir ? 1L : 0L);
    curl_easy_setopt(h, CURLOPT_POSTREDIR, CURL_REDIR_POST_ALL);
    if (op.descomprimir) curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "gzip");
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, op.limiteMs);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, juntar);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &r.corpo);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, juntar);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &r.cabecalhos);
    r.codigo = curl_easy_perform(h);
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &r.status);
    curl_easy_getinfo(h, CURLINFO_HTTP_VERSION, &r.versao);
    return r;
  }

  Resposta doh(const std::string& mensagem, OpcoesPedido op = {}) {
    return post("dns.tessora.test", "/dns-query", mensagem,
                {"content-type: application/dns-message", "accept: application/dns-message"}, op);
  }

 private:
  const StandIn& s_;
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> h_{curl_easy_init(), curl_easy_cleanup};
};

std::string ipv4(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  return {static_cast<char>(a), static_cast<char>(b), static_cast<char>(c), static_cast<char>(d)};
}
std::string ipv6DocUm() {
  return "\x20\x01\x0d\xb8"s + std::string(11, '\0') + "\x01"s;
}

// ---- Tests -----------------------------------------------------------------------------------

TEST(StandIn, ResolvedorRespondeDaZonaEGravaOPedido) {
  StandIn s;
  Cliente c(s);
  const struct Caso {
    const char* nome;
    uint16_t tipo;
    uint8_t rcode;
    std::vector<uint32_t> ttls;
    std::string primeiro;  // first record's data
  } casos[] = {
      {"Www.Exemplo.TEST", tipoA, 0, {300}, ipv4(192, 0, 2, 1)},  // case kept in the echo
      {"exemplo.test", tipoAAAA, 0, {300}, ipv6DocUm()},
      {"ttl5.exemplo.test", tipoA, 0, {5}, ipv4(192, 0, 2, 1)},
      {"ttl0.exemplo.test", tipoA, 0, {0}, ipv4(192, 0, 2, 1)},
      {"dois.exemplo.test", tipoA, 0, {300, 120}, ipv4(192, 0, 2, 1)},
      {"nx.exemplo.test", tipoA, 3, {}, ""},
      {"vazio.exemplo.test", tipoA, 0, {}, ""},
      {"x.exemplo.test", tipoMX, 0, {}, ""},  // NODATA for other types
      {"outro.invalid", tipoA, 3, {}, ""},
      {"exemplo.test.outro", tipoA, 3, {}, ""},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nome);
    const std::string q = consulta(0xBEEF, caso.nome, caso.tipo);
    const Resposta r = c.doh(q);
    ASSERT_EQ(r.codigo, CURLE_OK);
    ASSERT_EQ(r.status, 200);
    const auto d = lerResposta(r.corpo, q.size() - 12);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->cabecalho.substr(0, 4), "\xBE\xEF\x81"s + static_cast<char>(0x80 | caso.rcode));
    EXPECT_EQ(lerU16(d->cabecalho, 4), 1);  // QDCOUNT
    EXPECT_EQ(d->pergunta, q.substr(12));   // the question byte for byte
    std::vector<uint32_t> ttls;
    for (const auto& reg : d->registros)
      ttls.push_back(reg.ttl);
    EXPECT_EQ(ttls, caso.ttls);
    if (!caso.primeiro.empty()) {
      EXPECT_EQ(d->registros.at(0).dados, caso.primeiro);
    }
    EXPECT_EQ(r.corpo.size(), 12 + q.size() - 12 + 16 * ttls.size() +
                                  (caso.tipo == tipoAAAA ? 12 * ttls.size() : 0));
  }

  // Many records: the biggest answer still fits a DNS message.
  const std::string q = consulta(0, "grande4000.exemplo.test", tipoA);
  const auto d = lerResposta(c.doh(q).corpo, q.size() - 12);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->registros.size(), 4000u);
  EXPECT_EQ(d->registros[253].dados, ipv4(192, 0, 2, 254));
  EXPECT_EQ(d->registros[3999].dados, ipv4(198, 18, 15, 159));

  const auto pedidos = s.pedidos("/dns");
  ASSERT_EQ(pedidos.size(), std::size(casos) + 1);
  const PedidoGravado& p = pedidos[0];
  EXPECT_EQ(p.metodo, "POST");
  EXPECT_EQ(p.versao, "2");
  EXPECT_EQ(p.sni, "dns.tessora.test");
  EXPECT_EQ(p.autoridade, "dns.tessora.test:" + std::to_string(s.portaHTTPS()));
  ASSERT_NE(p.cabecalho("content-type"), nullptr);
  EXPECT_EQ(*p.cabecalho("content-type"), "application/dns-message");
  EXPECT_EQ(p.corpo, consulta(0xBEEF, casos[0].nome, casos[0].tipo));
  EXPECT_TRUE(s.pedidos("/agent/").empty());
}

TEST(StandIn, RoteiroServidoUmaVezEmOrdemDepoisOPadrao) {
  StandIn s;
  Cliente c(s);
  const std::string binario =
      "{\"erro\":\"C\xC3\xB3"
      "digo\"}\x00\xFF"s;
  s.roteiro(
      "/agent/vincular",
      {.status = 400, .cabecalhos = {{"content-type", "application/json"}}, .corpo = binario});
  s.roteiro("/agent/vincular", {.status = 307, .cabecalhos = {{"location", "/agent/heartbeat"}}});
  const std::vector<std::string> json = {"content-type: application/json"};

  Resposta r = c.post("api.tessora.test", "/agent/vincular", "{\"codigo\":\"1\"}", json);
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.corpo, binario);
  r = c.post("api.tessora.test", "/agent/vincular", "{\"codigo\":\"2\"}", json, {.seguir = true});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.corpo, "{}");  // the heartbeat's default, reached through the redirect
  r = c.post("api.tessora.test", "/agent/vincular", "{\"codigo\":\"3\"}", json);
  EXPECT_EQ(r.status, 200);
  EXPECT_NE(r.corpo.find("\"token\":\"tok-standin\""), std::string::npos) << r.corpo;
  r = c.post("api.tessora.test", "/agent/desinstalar", "{\"pin\":\"1\"}", json);
  EXPECT_EQ(r.status, 204);
  EXPECT_EQ(r.corpo, "");

  const auto pedidos = s.pedidos("/agent/");
  std::vector<std::string> vistos;
  for (const auto& p : pedidos)
    vistos.push_back(p.caminho + " " + p.corpo);
  EXPECT_EQ(vistos, (std::vector<std::string>{
                        "/agent/vincular {\"codigo\":\"1\"}",
                        "/agent/vincular {\"codigo\":\"2\"}",
                        "/agent/heartbeat {\"codigo\":\"2\"}",
                        "/agent/vincular {\"codigo\":\"3\"}",
                        "/agent/desinstalar {\"pin\":\"1\"}",
                    }));
  EXPECT_EQ(pedidos[0].sni, "api.tessora.test");

  s.limpar();
  EXPECT_TRUE(s.pedidos().empty());
}

TEST(StandIn, FalhasDoResolvedor) {
  StandIn s;
  Cliente c(s);
  const struct Caso {
    const char* nome;  // a name with a fault label, or a normal one with `global` set
    std::optional<FalhaDoH> global;
    OpcoesPedido opcoes;
    CURLcode codigo;
    long status;
    size_t tamanho;  // of the body, 0 = not checked
  } casos[] = {
      {"a.exemplo.test", FalhaDoH{.status = 503}, {}, CURLE_OK, 503, 0},
      {"status404.exemplo.test", std::nullopt, {}, CURLE_OK, 404, 0},
      {"a.exemplo.test", FalhaDoH{.corpo = "curto"}, {}, CURLE_OK, 200, 11},
      {"curto.exemplo.test", std::nullopt, {}, CURLE_OK, 200, 11},
      {"a.exemplo.test", FalhaDoH{.corpo = "enorme"}, {}, CURLE_OK, 200, 70000},
      {"enorme.exemplo.test",
       std::nullopt,
       {.versao = CURL_HTTP_VERSION_1_1},
       CURLE_OK,
       200,
       70000},
      {"a.exemplo.test", FalhaDoH{.derrubar = true}, {}, qualquerErro, 0, 0},
      {"derrubar.exemplo.test",
       std::nullopt,
       {.versao = CURL_HTTP_VERSION_1_1},
       qualquerErro,
       0,
       0},
      {"a.exemplo.test",
       FalhaDoH{.atrasoMs = 60000},
       {.limiteMs = 300},
       CURLE_OPERATION_TIMEDOUT,
       0,
       0},
      {"a.exemplo.test", FalhaDoH{.gzip = true}, {.descomprimir = true}, CURLE_OK, 200, 0},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nome + " "s + (caso.global ? "global" : "rótulo"));
    if (caso.global) {
      s.falhaDoH(*caso.global);
    } else {
      s.semFalhaDoH();
    }
    const std::string q = consulta(7, caso.nome, tipoA);
    const Resposta r = Cliente(s).doh(q, caso.opcoes);
    if (caso.codigo == qualquerErro) {
      EXPECT_NE(r.codigo, CURLE_OK);
    } else {
      EXPECT_EQ(r.codigo, caso.codigo) << curl_easy_strerror(r.codigo);
    }
    EXPECT_EQ(r.status, caso.status);
    if (caso.tamanho) {
      EXPECT_EQ(r.corpo.size(), caso.tamanho);
    }
    if (caso.status == 200 && caso.tamanho != 11) {
      // The whole answer leads the body, even when padded or compressed.
      const auto d = lerResposta(r.corpo, q.size() - 12);
      ASSERT_TRUE(d);
      ASSERT_EQ(d->registros.size(), 1u);
      EXPECT_EQ(d->registros[0].dados, ipv4(192, 0, 2, 1));
    }
  }
  EXPECT_NE(Cliente(s)
                .doh(consulta(1, "a.exemplo.test", tipoA), {.descomprimir = false})
                .cabecalhos.find("content-encoding: gzip"),
            std::string::npos);

  // A switch limited to one query clears itself; with none, answers are normal again.
  s.falhaDoH({.status = 500, .vezes = 1});
  EXPECT_EQ(c.doh(consulta(1, "a.exemplo.test", tipoA)).status, 500);
  EXPECT_EQ(c.doh(consulta(1, "a.exemplo.test", tipoA)).status, 200);
}

TEST(StandIn, NegociaHTTP2EReaproveitaConexoes) {
  StandIn s;
  {
    Cliente c(s);
    const Resposta a = c.doh(consulta(1, "a.exemplo.test", tipoA));
    const Resposta b = c.post("api.tessora.test", "/agent/heartbeat", "{}", {});
    EXPECT_EQ(a.versao, CURL_HTTP_VERSION_2_0);
    EXPECT_EQ(b.status, 200);
  }
  Cliente(s).doh(consulta(1, "a.exemplo.test", tipoA), {.versao = CURL_HTTP_VERSION_1_1});

  const Contadores n = s.contadores();
  // The two names share one address and one certificate, but a connection belongs to one host.
  EXPECT_EQ(n.conexoes, 3);
  EXPECT_EQ(n.h2, 2);
  EXPECT_EQ(n.http1, 1);
  EXPECT_EQ(n.pedidos, 3);
  const auto p = s.pedidos();
  ASSERT_EQ(p.size(), 3u);
  EXPECT_EQ(p[2].versao, "1.1");
  EXPECT_EQ(p[2].autoridade, "dns.tessora.test:" + std::to_string(s.portaHTTPS()));

  // Reuse: two requests through one handle travel on one connection.
  s.limpar();
  Cliente c(s);
  c.doh(consulta(1, "a.exemplo.test", tipoA));
  c.doh(consulta(2, "b.exemplo.test", tipoA));
  const auto q = s.pedidos();
  ASSERT_EQ(q.size(), 2u);
  EXPECT_EQ(q[0].conexao, q[1].conexao);
  EXPECT_EQ(s.contadores().conexoes, 1);
  s.fecharConexoes();
  c.doh(consulta(3, "c.exemplo.test", tipoA));
  EXPECT_NE(s.pedidos().back().conexao, q[0].conexao);
}

TEST(StandIn, CertificadosValemSoParaOsNomesDeTeste) {
  StandIn bom;
  StandIn errado({.certificado = Certificado::errado});
  const struct Caso {
    StandIn& servidor;
    const char* host;
    CURLcode esperado;
  } casos[] = {
      {bom, "dns.tessora.test", CURLE_OK},
      {bom, "API.Tessora.Test", CURLE_OK},
      {bom, "qualquer.tessora.test", CURLE_OK},  // the wildcard
      {bom, "a.b.tessora.test", CURLE_PEER_FAILED_VERIFICATION},
      {bom, "outro.invalid", CURLE_PEER_FAILED_VERIFICATION},
      {bom, "127.0.0.1", CURLE_PEER_FAILED_VERIFICATION},  // no IP address in the certificate
      {errado, "dns.tessora.test", CURLE_PEER_FAILED_VERIFICATION},
      {errado, "outro.invalid", CURLE_OK},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.host);
    const Resposta r = Cliente(caso.servidor).post(caso.host, "/agent/heartbeat", "{}", {});
    EXPECT_EQ(r.codigo, caso.esperado) << curl_easy_strerror(r.codigo);
  }
}

TEST(StandIn, ProcessoAcabaComOObjeto) {
  int controle = 0;
  {
    StandIn s;
    controle = s.portaControle();
  }
  // Nothing listens on the control port any more.
  CURL* h = curl_easy_init();
  const std::string url = "http://127.0.0.1:" + std::to_string(controle) + "/contadores";
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
  EXPECT_EQ(curl_easy_perform(h), CURLE_COULDNT_CONNECT);
  curl_easy_cleanup(h);
}

}  // namespace
}  // namespace tessora::teste

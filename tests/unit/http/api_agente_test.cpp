// The agent API calls: the exact requests as the stand-in received them, the errors the user
// reads, and the lenient decoding of the answers.
#include "api_agente.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "suite_standin.h"

// Scripted answers name only the fields that matter to each case.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace tessora {
namespace {

using teste::Cabecalhos;
using teste::RespostaRoteiro;
using teste::StandIn;
using teste::SuiteComStandIn;

class APIAgenteTeste : public SuiteComStandIn {
 protected:
  static void SetUpTestSuite() {
    SuiteComStandIn::SetUpTestSuite();
    cliente_ = novoClienteHTTP(
                   {{"api.tessora.test", "dns.tessora.test"}, "127.0.0.1", standin().arquivoCA()})
                   .release();
  }
  static void TearDownTestSuite() {
    delete cliente_;
    cliente_ = nullptr;
    SuiteComStandIn::TearDownTestSuite();
  }
  std::unique_ptr<APIAgente> api_ = novaAPIAgente(*cliente_, standin().url("api.tessora.test", ""));

 private:
  static inline ClienteHTTP* cliente_ = nullptr;
};

Cabecalhos ordenados(Cabecalhos c) {
  std::sort(c.begin(), c.end());
  return c;
}

TEST_F(APIAgenteTeste, PedidosComoSaemNoFio) {
  const struct Caso {
    const char* nome;
    std::function<Erro(APIAgente&)> chamar;
    const char* caminho;
    std::string corpo;
    const char* autorizacao;  // null: no Authorization header
  } casos[] = {
      {"vincular",
       [](APIAgente& a) {
         return a.apiVincular(" \t123456\n", "PC <da> Sala & \xE2\x80\xA8 \xFF").erro();
       },
       "/agent/vincular",
       "{\"codigo\":\"123456\",\"nome\":\"PC \\u003cda\\u003e Sala \\u0026 \\u2028 "
       "\xEF\xBF\xBD\",\"plataforma\":\"windows\",\"versao\":\"1.2.0\"}",
       nullptr},
      {"sinal", [](APIAgente& a) { return a.apiSinal("tok-1", true, MotivoSinal::periodico); },
       "/agent/heartbeat", R"({"motivo":"periodico","protegido":true,"versao":"1.2.0"})",
       "Bearer tok-1"},
      {"sinal sem token", [](APIAgente& a) { return a.apiSinal("", false, MotivoSinal::iniciou); },
       "/agent/heartbeat", R"({"motivo":"iniciou","protegido":false,"versao":"1.2.0"})", nullptr},
      {"desinstalar", [](APIAgente& a) { return a.apiDesinstalar("tok-2", " 0042 "); },
       "/agent/desinstalar", R"({"pin":" 0042 "})", "Bearer tok-2"},
  };
  for (const auto& c : casos) {
    standin().limpar();
    const Erro e = c.chamar(*api_);
    EXPECT_TRUE(e.ok()) << c.nome << ": " << e.texto();
    const auto gravados = standin().pedidos();
    ASSERT_EQ(gravados.size(), 1u) << c.nome;
    const auto& p = gravados[0];
    EXPECT_EQ(p.metodo, "POST") << c.nome;
    EXPECT_EQ(p.url, c.caminho) << c.nome;
    EXPECT_EQ(p.autoridade, "api.tessora.test:" + std::to_string(standin().portaHTTPS()));
    EXPECT_EQ(p.corpo, c.corpo) << c.nome;
    Cabecalhos esperados = {{"content-type", "application/json"},
                            {"user-agent", "TessoraWindows/1.2.0"},
                            {"accept-encoding", "gzip"},
                            {"content-length", std::to_string(c.corpo.size())}};
    if (c.autorizacao) esperados.emplace_back("authorization", c.autorizacao);
    EXPECT_EQ(ordenados(p.cabecalhos), ordenados(esperados)) << c.nome;
  }
}

TEST_F(APIAgenteTeste, RespostaDoVinculo) {
  standin().roteiro("/agent/vincular",
                    {.corpo = R"({"token":"t","dnsId":"d","dohUrl":"https://x/dns-query",)"
                              R"("dono":"Ana","extra":[1,{"a":2}],"erro":"ignorado"})"});
  const auto r = api_->apiVincular("123456", "PC");
  ASSERT_TRUE(r.ok()) << r.erro().texto();
  EXPECT_EQ(r->Token, "t");
  EXPECT_EQ(r->DnsID, "d");
  EXPECT_EQ(r->DohURL, "https://x/dns-query");
  EXPECT_EQ(r->Dono, "Ana");
}

// A server that sends a name in Latin-1 still links the computer; the byte reads as U+FFFD.
TEST_F(APIAgenteTeste, RespostaDoVinculoComTextoQueNaoEUTF8) {
  standin().roteiro("/agent/vincular", {.corpo = "{\"token\":\"t\",\"dono\":\"Jo\xE3o\"}"});
  const auto r = api_->apiVincular("123456", "PC");
  ASSERT_TRUE(r.ok()) << r.erro().texto();
  EXPECT_EQ(r->Token, "t");
  EXPECT_EQ(r->Dono, "Jo\xEF\xBF\xBDo");
}

TEST_F(APIAgenteTeste, ErrosQueOUsuarioLe) {
  const std::string msg400 = "O servidor respondeu 400.";
  const std::string grande = R"({"token":")" + std::string(1024 * 1024, 'a') + R"("})";
  enum Chamada { vincular, sinal, desinstalar };
  const struct Caso {
    const char* nome;
    Chamada chamada;
    RespostaRoteiro resposta;
    bool falha;
    int status;       // -1: not an erroAPI (the decoder's own error)
    std::string msg;  // empty: any text
  } casos[] = {
      {"sem resposta", sinal, {.derrubar = true}, true, 0, std::string(msgSemConexao)},
      {"400 com erro",
       vincular,
       {.status = 400, .corpo = R"({"erro":"Código inválido."})"},
       true,
       400,
       "Código inválido."},
      {"400 com Erro em outra caixa",
       vincular,
       {.status = 400, .corpo = R"({"ERRO":"PIN errado."})"},
       true,
       400,
       "PIN errado."},
      {"400 com erro em Latin-1",
       vincular,
       {.status = 400,
        .corpo = "{\"erro\":\"C\xF3"
                 "digo vencido.\"}"},
       true,
       400,
       "C\xEF\xBF\xBD"
       "digo vencido."},
      {"400 com substituto solto",
       desinstalar,
       {.status = 403, .corpo = R"({"erro":"PIN errado \ud800."})"},
       true,
       403,
       "PIN errado \xEF\xBF\xBD."},
      {"400 HTML", vincular, {.status = 400, .corpo = "<html>erro</html>"}, true, 400, msg400},
      {"400 erro vazio", sinal, {.status = 400, .corpo = R"({"erro":""})"}, true, 400, msg400},
      {"400 erro numero", sinal, {.status = 400, .corpo = R"({"erro":7})"}, true, 400, msg400},
      {"410 desinstalar", desinstalar, {.status = 410}, true, 410, "O servidor respondeu 410."},
      {"302 sem Location", sinal, {.status = 302}, true, 302, "O servidor respondeu 302."},
      {"204 vincular", vincular, {.status = 204}, true, -1, ""},
      {"204 sinal", sinal, {.status = 204}, true, -1, ""},
      {"204 desinstalar", desinstalar, {.status = 204}, false, 0, ""},
      {"200 HTML desinstalar", desinstalar, {.corpo = "<html>"}, false, 0, ""},
      {"token numero", vincular, {.corpo = R"({"token":5})"}, true, -1, ""},
      {"sinal lista", sinal, {.corpo = "[]"}, true, -1, ""},
      {"sinal null", sinal, {.corpo = "null"}, false, 0, ""},
      {"sinal com membros", sinal, {.corpo = R"({"ok":true,"erro":"x"})"}, false, 0, ""},
      {"sucesso maior que 1 MiB", vincular, {.corpo = grande}, true, -1, ""},
  };
  for (const auto& c : casos) {
    standin().limpar();
    const char* caminho = c.chamada == vincular ? "/agent/vincular"
                          : c.chamada == sinal  ? "/agent/heartbeat"
                                                : "/agent/desinstalar";
    standin().roteiro(caminho, c.resposta);
    const Erro e = c.chamada == vincular ? api_->apiVincular("1", "PC").erro()
                   : c.chamada == sinal  ? api_->apiSinal("segredo-1", true, MotivoSinal::periodico)
                                         : api_->apiDesinstalar("segredo-1", "1234");
    ASSERT_EQ(!e.ok(), c.falha) << c.nome << ": " << e.texto();
    if (!c.falha) continue;
    const erroAPI* api = e.comoErroAPI();
    if (c.status < 0) {
      EXPECT_EQ(api, nullptr) << c.nome;
      EXPECT_FALSE(e.texto().empty()) << c.nome;
    } else {
      ASSERT_NE(api, nullptr) << c.nome;
      EXPECT_EQ(api->Status, c.status) << c.nome;
      EXPECT_EQ(api->Msg, c.msg) << c.nome;
    }
    if (!c.msg.empty()) {
      EXPECT_EQ(e.texto(), c.msg) << c.nome;
    }
    EXPECT_EQ(e.texto().find("segredo"), std::string::npos) << c.nome;
  }
}

TEST_F(APIAgenteTeste, TokenComQuebraDeLinhaNaoInjetaCabecalhos) {
  const Erro e = api_->apiSinal("tok\r\nX-Injetado: 1", true, MotivoSinal::periodico);
  ASSERT_NE(e.comoErroAPI(), nullptr);
  EXPECT_EQ(e.comoErroAPI()->Status, 0);
  EXPECT_EQ(e.texto(), msgSemConexao);
  EXPECT_TRUE(standin().pedidos().empty());
}

TEST(DecodificarResposta, NomesSemCaixaNullETipos) {
  const struct Caso {
    const char* corpo;
    bool ok;
    const char* token;
    const char* dono;
  } casos[] = {
      {R"({"TOKEN":"a","Dono":"b"})", true, "a", "b"},
      {R"({"token":"a","Token":"c"})", true, "c", ""},  // the last match wins
      {R"({"token":null,"dono":"b"})", true, "", "b"},
      {R"({"outro":1})", true, "", ""},
      {"null", true, "", ""},
      {" {\"token\":\"a\"} \n", true, "a", ""},
      {R"({"token":true})", false, "", ""},
      {R"({"dono":{"a":1}})", false, "", ""},
      {R"("texto")", false, "", ""},
      {"", false, "", ""},
      {R"({"token":"a"} x)", false, "", ""},
      {R"({"token":"a")", false, "", ""},
  };
  for (const auto& c : casos) {
    std::string token;
    std::string dono;
    const Erro e = decodificarResposta(c.corpo, {{"token", &token}, {"dono", &dono}});
    EXPECT_EQ(e.ok(), c.ok) << c.corpo << ": " << e.texto();
    if (!c.ok) continue;
    EXPECT_EQ(token, c.token) << c.corpo;
    EXPECT_EQ(dono, c.dono) << c.corpo;
  }
}

}  // namespace
}  // namespace tessora

// The test doubles compile and behave as the tests that use them expect.
#include <gtest/gtest.h>

#include "adaptadores_falsos.h"
#include "executor_falso.h"
#include "registro_falso.h"
#include "relogio_falso.h"

namespace tessora::teste {
namespace {

TEST(Fakes, RegistroCriaCaminhoGravaEConta) {
  RegistroFalso r;
  r.definir("SOFTWARE\\A\\B", "v", valorNumero(1));
  EXPECT_TRUE(r.existe("software\\a"));
  EXPECT_EQ(r.valor("SOFTWARE\\A\\B", "V"), valorNumero(1));
  EXPECT_FALSE(r.apagarChave("SOFTWARE\\A").ok());  // has a subkey
  EXPECT_TRUE(r.apagarChave("SOFTWARE\\A\\B").ok());
  auto k = r.criarChave("SOFTWARE\\C", acessoDefinirValor);
  ASSERT_TRUE(k.ok());
  ASSERT_TRUE((*k)->escrever("x", valorNumero(2)).ok());
  EXPECT_EQ(r.escritas(), 1);  // the test's own definir is not counted
  EXPECT_EQ(r.operacoes(),
            (std::vector<std::string>{"apagarChave SOFTWARE\\A", "apagarChave SOFTWARE\\A\\B",
                                      "criar SOFTWARE\\C 2", "escrever SOFTWARE\\C x"}));

  // In front of another registry, operations go on to it and are recorded on the way.
  Registro& outro = r;
  RegistroFalso frente(outro);
  auto f = frente.abrirChave("SOFTWARE\\C", acessoConsultarValor | acessoDefinirValor);
  ASSERT_TRUE(f.ok());
  EXPECT_EQ((*f)->ler("X"), valorNumero(2));
  ASSERT_TRUE((*f)->escrever("y", valorNumero(3)).ok());
  EXPECT_EQ(r.valor("SOFTWARE\\C", "y"), valorNumero(3));
  EXPECT_EQ(frente.aberturas(), 1);
  EXPECT_EQ(frente.escritas(), 1);
  EXPECT_EQ(r.escritas(), 2);
}

TEST(Fakes, ExecutorGravaEResponde) {
  ExecutorFalso e;
  e.responder([](const ExecutorFalso::Chamada& c) {
    return c.programa == "netsh" ? Erro("exit status 1") : Erro();
  });
  EXPECT_FALSE(e.executarOculto("netsh", {"a"}).ok());
  EXPECT_TRUE(e.executarOculto("ipconfig", {"/flushdns"}).ok());
  EXPECT_EQ(e.chamadas().size(), 2u);
}

TEST(Fakes, RelogioAvanca) {
  RelogioFalso r;
  auto t0 = r.agoraMonotonico();
  int64_t p0 = r.agoraUnixNano();
  r.dormir(std::chrono::seconds(5));
  EXPECT_EQ(r.agoraMonotonico() - t0, std::chrono::seconds(5));
  EXPECT_EQ(r.agoraUnixNano() - p0, 5'000'000'000);
}

}  // namespace
}  // namespace tessora::teste

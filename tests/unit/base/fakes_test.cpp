// The test doubles compile and behave as the tests that use them expect.
#include <gtest/gtest.h>

#include "adaptadores_falsos.h"
#include "executor_falso.h"
#include "registro_falso.h"
#include "relogio_falso.h"

namespace tessora::teste {
namespace {

TEST(Fakes, RegistroCriaCaminhoEContaEscritas) {
  RegistroFalso r;
  r.definir("SOFTWARE\\A\\B", "v", valorNumero(1));
  EXPECT_TRUE(r.existe("software\\a"));
  EXPECT_EQ(r.valor("SOFTWARE\\A\\B", "V"), valorNumero(1));
  EXPECT_FALSE(r.apagarChave("SOFTWARE\\A").ok());  // has a subkey
  EXPECT_TRUE(r.apagarChave("SOFTWARE\\A\\B").ok());
  EXPECT_EQ(r.escritas(), 1);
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

// The PIN attempts' turn and wait, through the panel's uninstall action of the bench's service:
// the agent API scripted, the clock moved by the test.
#include "tentativas_pin.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <thread>

#include "bancada_servico.h"

namespace tessora {
namespace {

using std::chrono::seconds;
using teste::Bancada;

TEST(TentativasPIN, EsperaDobraAteCincoMinutos) {
  const struct Caso {
    unsigned recusas;
    long espera;
  } casos[] = {{0, 0},
               {1, 1},
               {2, 2},
               {3, 4},
               {4, 8},
               {8, 128},
               {9, 256},
               {10, 300},
               {11, 300},
               {64, 300},
               {4000000000u, 300}};
  for (const auto& c : casos) {
    EXPECT_EQ(esperaAposRecusas(c.recusas), seconds(c.espera)) << c.recusas;
  }
}

TEST(TentativasPIN, TextoDizQuandoTentarDeNovo) {
  const struct Caso {
    long falta;
    const char* quando;
  } casos[] = {{0, "1 segundo"}, {1, "1 segundo"},  {2, "2 segundos"}, {59, "59 segundos"},
               {60, "1 minuto"}, {61, "2 minutos"}, {300, "5 minutos"}};
  for (const auto& c : casos) {
    EXPECT_EQ(msgEsperePIN(seconds(c.falta)),
              std::string("PIN errado várias vezes. Tente de novo daqui a ") + c.quando + ".");
  }
}

// A linked computer whose PIN the server refuses until told otherwise.
struct BancadaPIN : Bancada {
  BancadaPIN() {
    vincular();
    criar();
    estado.CarregarEstado();
    q.respostaDesinstalar = Erro(erroAPI{403, "PIN incorreto."});
  }
  Erro tentar(const std::string& pin = "1234") { return s->acoesPainel().Desinstalar(pin); }
  size_t pedidos() { return contar("api desinstalar"); }
};

TEST(TentativasPIN, RecusasEsperamSemPedirAoServidor) {
  BancadaPIN b;
  size_t esperados = 0;
  // Each refusal doubles the wait; during it every attempt is answered here, and the first one
  // after it reaches the server again.
  for (long espera : {1, 2, 4, 8, 16, 32, 64, 128, 256, 300, 300}) {
    SCOPED_TRACE(espera);
    EXPECT_EQ(b.tentar().texto(), "PIN incorreto.");
    EXPECT_EQ(b.pedidos(), ++esperados);
    EXPECT_EQ(b.tentar().texto(), msgEsperePIN(seconds(espera)));
    b.relogio.avancar(seconds(espera) - std::chrono::milliseconds(1));
    EXPECT_EQ(b.tentar("9999").texto(), msgEsperePIN(seconds(1)));
    EXPECT_EQ(b.pedidos(), esperados);
    b.relogio.avancar(std::chrono::milliseconds(1));
  }
  EXPECT_FALSE(b.s->desinstalando);

  // No answer from the server is no refusal: no wait after it, and the count stays.
  b.q.respostaDesinstalar = Erro(erroAPI{0, "Sem conexão com o servidor do Tessora."});
  EXPECT_EQ(b.tentar().texto(), "Sem conexão com o servidor do Tessora.");
  EXPECT_EQ(b.tentar().texto(), "Sem conexão com o servidor do Tessora.");
  EXPECT_EQ(b.pedidos(), esperados + 2);
  esperados += 2;
  b.q.respostaDesinstalar = Erro(erroAPI{403, "PIN incorreto."});
  EXPECT_EQ(b.tentar().texto(), "PIN incorreto.");
  EXPECT_EQ(b.tentar().texto(), msgEsperePIN(seconds(300)));
  b.relogio.avancar(seconds(300));

  // An accepted PIN clears it all: the next refusal waits 1 s again.
  b.q.respostaDesinstalar = Erro();
  EXPECT_TRUE(b.tentar().ok());
  EXPECT_TRUE(b.s->desinstalando);
  b.q.respostaDesinstalar = Erro(erroAPI{403, "PIN incorreto."});
  EXPECT_EQ(b.tentar().texto(), "PIN incorreto.");
  EXPECT_EQ(b.tentar().texto(), msgEsperePIN(seconds(1)));
  EXPECT_EQ(b.pedidos(), esperados + 3);
}

TEST(TentativasPIN, UmaDeCadaVez) {
  teste::RelogioFalso relogio;
  TentativasPIN tentativas(relogio);
  std::mutex mu;
  std::condition_variable cv;
  int dentro = 0;
  int maximo = 0;
  int feitas = 0;
  auto tentativa = [&] {
    std::unique_lock t(mu);
    maximo = std::max(maximo, ++dentro);
    // Stay inside long enough for the others to arrive, without a timed assertion: the others
    // are either waiting for the turn or not started yet, and the count says which.
    cv.wait_for(t, std::chrono::milliseconds(50));
    --dentro;
    ++feitas;
    return Erro();
  };
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] { EXPECT_TRUE(tentativas.tentar(tentativa).ok()); });
  for (auto& t : threads)
    t.join();
  EXPECT_EQ(feitas, 8);
  EXPECT_EQ(maximo, 1);
}

}  // namespace
}  // namespace tessora

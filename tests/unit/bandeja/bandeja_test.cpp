#include "bandeja.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bandeja_falsa.h"
#include "config.h"
#include "relogio_falso.h"

namespace tessora {
namespace {

using std::chrono::seconds;
using teste::ClienteStatusFalso;
using teste::FacilidadeBandejaFalsa;
using teste::RelogioFalso;

// ---- The state of one status answer -----------------------------------------------------------

TEST(EstadoBandeja, TabelaDeRespostas) {
  const struct Caso {
    const char* nome;
    std::optional<std::string> corpo;  // nothing: no answer came
    EstadoBandeja esperado;
  } casos[] = {
      {"sem resposta", std::nullopt, EstadoBandeja::naoResponde},
      {"404 com texto", "404 page not found\n", EstadoBandeja::naoVinculado},
      {"corpo vazio", "", EstadoBandeja::naoVinculado},
      {"nao vinculado, protegido", R"({"vinculado":false,"protegido":true})",
       EstadoBandeja::naoVinculado},
      {"vinculado, nao protegido", R"({"vinculado":true,"protegido":false})",
       EstadoBandeja::verificando},
      {"protegido", R"({"vinculado":true,"protegido":true,"modo":"local","versao":"1.2.0"})",
       EstadoBandeja::protegido},
      {"protegido ausente", R"({"vinculado":true})", EstadoBandeja::verificando},
      {"vinculado em texto", R"({"vinculado":"true","protegido":true})",
       EstadoBandeja::naoVinculado},
      {"protegido em numero", R"({"vinculado":true,"protegido":1})", EstadoBandeja::verificando},
      {"protegido nulo", R"({"vinculado":true,"protegido":null})", EstadoBandeja::verificando},
      {"nomes em outra caixa", R"({"Vinculado":true,"PROTEGIDO":true})", EstadoBandeja::protegido},
      {"texto depois do valor", "{\"vinculado\":true,\"protegido\":true}\nlixo {",
       EstadoBandeja::protegido},
      {"segundo valor depois", R"({"vinculado":true,"protegido":true}{"vinculado":false})",
       EstadoBandeja::protegido},
      {"objeto truncado", R"({"vinculado":true,"protegido":tr)", EstadoBandeja::naoVinculado},
      {"lista", R"([{"vinculado":true,"protegido":true}])", EstadoBandeja::naoVinculado},
      {"marca de ordem de bytes", "\xEF\xBB\xBF{\"vinculado\":true,\"protegido\":true}",
       EstadoBandeja::naoVinculado},
      // Each member in its turn: one of another type leaves what an earlier one set.
      {"repetido em outra caixa", R"({"vinculado":true,"VINCULADO":"nao","protegido":true})",
       EstadoBandeja::protegido},
      {"repetido, o ultimo vale", R"({"protegido":true,"vinculado":true,"Protegido":false})",
       EstadoBandeja::verificando},
  };
  for (const Caso& c : casos) {
    EXPECT_EQ(escolherEstadoBandeja(c.corpo), c.esperado) << c.nome;
  }
}

TEST(EstadoBandeja, AparenciaDeCadaEstado) {
  const struct Caso {
    EstadoBandeja estado;
    IconeBandeja icone;
    const char* dica;
    const char* titulo;
  } casos[] = {
      {EstadoBandeja::naoResponde, IconeBandeja::alerta,
       "Tessora — a proteção não está respondendo", "A proteção não está respondendo"},
      {EstadoBandeja::naoVinculado, IconeBandeja::alerta, "Tessora — falta vincular à sua conta",
       "Bloqueio ativo, falta vincular à conta"},
      {EstadoBandeja::protegido, IconeBandeja::normal, "Tessora — protegido", "Protegido"},
      {EstadoBandeja::verificando, IconeBandeja::alerta, "Tessora — verificando a conexão",
       "Verificando a conexão…"},
  };
  for (const Caso& c : casos) {
    const AparenciaBandeja a = aparenciaBandeja(c.estado);
    EXPECT_EQ(a.icone, c.icone) << c.titulo;
    EXPECT_EQ(a.dica, c.dica);
    EXPECT_EQ(a.titulo, c.titulo);
  }
}

// The embedded icons are ICO files of nine PNG images, 16 to 256 pixels, the alert one another
// picture.
TEST(EstadoBandeja, IconesTemNoveImagensPNG) {
  for (std::string_view ico : {iconeNormal(), iconeAlerta()}) {
    ASSERT_GE(ico.size(), 6u + 9 * 16);
    auto u8 = [&](size_t i) { return static_cast<unsigned>(static_cast<unsigned char>(ico[i])); };
    auto u16 = [&](size_t i) { return u8(i) | u8(i + 1) << 8; };
    auto u32 = [&](size_t i) { return u16(i) | u16(i + 2) << 16; };
    EXPECT_EQ(u16(0), 0u);
    EXPECT_EQ(u16(2), 1u);  // icon
    ASSERT_EQ(u16(4), 9u);
    std::vector<unsigned> lados;
    for (size_t i = 0; i < 9; ++i) {
      const size_t e = 6 + 16 * i;
      lados.push_back(u8(e) == 0 ? 256 : u8(e));
      const size_t inicio = u32(e + 12);
      ASSERT_LE(inicio + u32(e + 8), ico.size());
      EXPECT_EQ(ico.substr(inicio, 8), "\x89PNG\r\n\x1a\n") << lados.back();
    }
    EXPECT_EQ(lados, (std::vector<unsigned>{16, 20, 24, 32, 40, 48, 64, 128, 256}));
  }
  EXPECT_NE(iconeNormal(), iconeAlerta());
}

// The image for each scale's small-icon size: exact sides, else the next larger, else the largest;
// entries that point outside the file are passed over.
TEST(EstadoBandeja, ImagemParaCadaLado) {
  const struct Caso {
    unsigned pedido, esperado;
  } casos[] = {{16, 16}, {20, 20},   {24, 24},   {18, 20},   {30, 32},
               {33, 40}, {100, 128}, {256, 256}, {300, 256}, {1, 16}};
  for (const Caso& c : casos) {
    const auto img = imagemParaLado(iconeAlerta(), c.pedido);
    ASSERT_TRUE(img.has_value()) << c.pedido;
    EXPECT_EQ(img->lado, c.esperado) << c.pedido;
    EXPECT_EQ(iconeAlerta().substr(img->inicio, 4), "\x89PNG") << c.pedido;
  }

  // The 16-pixel entry made to point past the end: 20 stands in for it.
  std::string ico(iconeNormal());
  ico[6 + 12] = '\xFF';
  ico[6 + 13] = '\xFF';
  ico[6 + 14] = '\xFF';
  EXPECT_EQ(imagemParaLado(ico, 16)->lado, 20u);
  EXPECT_EQ(imagemParaLado(ico.substr(0, 6 + 16 * 8), 16), std::nullopt);  // entries cut short
  EXPECT_EQ(imagemParaLado("", 16), std::nullopt);
  EXPECT_EQ(imagemParaLado(std::string("\0\0\2\0\1\0", 6), 16), std::nullopt);  // a cursor
}

// ---- The driver -------------------------------------------------------------------------------

struct Bancada {
  RelogioFalso relogio;
  FacilidadeBandejaFalsa facilidade{relogio};
  std::vector<std::optional<std::string>> respostas;  // one per poll, the last one repeated
  size_t proxima = 0;
  ClienteStatusFalso* cliente = nullptr;
  std::function<void()> duranteConsulta;
  std::vector<std::string> abertas;
  Bandeja bandeja{facilidade,
                  [this] {
                    auto c = std::make_unique<ClienteStatusFalso>(relogio, [this] {
                      if (duranteConsulta) duranteConsulta();
                      const auto& r = respostas.at(std::min(proxima, respostas.size() - 1));
                      ++proxima;
                      return r;
                    });
                    cliente = c.get();
                    return c;
                  },
                  [this](const std::string& url) { abertas.push_back(url); }, relogio, seconds(20)};
};

const std::string protegido = R"({"vinculado":true,"protegido":true})";
const std::string semVinculo = R"({"vinculado":false,"protegido":true})";

TEST(DriverBandeja, ProntoMontaOMenuEConsultaUmaVez) {
  Bancada b;
  b.respostas = {std::nullopt};
  b.bandeja.prontoBandeja();
  EXPECT_EQ(b.facilidade.operacoes, (std::vector<std::string>{
                                        "icone normal",
                                        "dica Tessora",
                                        "item Verificando a proteção… | ",
                                        "desativar 0",
                                        "separador",
                                        "item Abrir o painel | Ver a proteção deste computador",
                                        "item Minha conta Tessora | Abrir o app no navegador",
                                        "separador",
                                        "item Desinstalar… | Precisa do PIN do cônjuge",
                                        // The first poll, waited for.
                                        "icone alerta",
                                        "dica Tessora — a proteção não está respondendo",
                                        "titulo 0 A proteção não está respondendo",
                                    }));
  ASSERT_NE(b.cliente, nullptr);
  EXPECT_EQ(b.cliente->momentos.size(), 1u);
}

// Every tick polls and sets icon, tooltip and title in that order, also when nothing changed;
// the ticks keep a 20-second rhythm from the start of the menu task.
TEST(DriverBandeja, CadaTiquePoleERedesenhaNaOrdem) {
  Bancada b;
  b.respostas = {protegido, protegido, protegido, semVinculo, std::nullopt, protegido};
  b.bandeja.prontoBandeja();
  const auto inicio = b.relogio.agoraMonotonico();
  b.facilidade.retirarOperacoes();
  b.bandeja.iniciarTimer();
  std::vector<std::vector<std::string>> porTique;
  for (int i = 0; i < 5; ++i) {
    b.bandeja.passoMenu();
    porTique.push_back(b.facilidade.retirarOperacoes());
  }
  using V = std::vector<std::string>;
  EXPECT_EQ(porTique[0], (V{"icone normal", "dica Tessora — protegido", "titulo 0 Protegido"}));
  EXPECT_EQ(porTique[1], porTique[0]);
  EXPECT_EQ(porTique[2], (V{"icone alerta", "dica Tessora — falta vincular à sua conta",
                            "titulo 0 Bloqueio ativo, falta vincular à conta"}));
  EXPECT_EQ(porTique[3], (V{"icone alerta", "dica Tessora — a proteção não está respondendo",
                            "titulo 0 A proteção não está respondendo"}));
  EXPECT_EQ(porTique[4], porTique[0]);
  ASSERT_EQ(b.cliente->momentos.size(), 6u);
  for (size_t i = 1; i < 6; ++i) {
    EXPECT_EQ(b.cliente->momentos[i] - inicio, seconds(20) * static_cast<int>(i)) << i;
  }
}

// A poll that runs past the next tick (it may take up to 3 s; here longer, as a stalled machine
// would) does not make polls run back to back: the missed tick is skipped.
TEST(DriverBandeja, TiquePerdidoNaoSeAcumula) {
  Bancada b;
  b.respostas = {protegido};
  b.bandeja.prontoBandeja();
  const auto inicio = b.relogio.agoraMonotonico();
  b.bandeja.iniciarTimer();
  b.duranteConsulta = [&] { b.relogio.avancar(seconds(45)); };
  b.bandeja.passoMenu();  // the poll at 20 s ends at 65 s
  b.duranteConsulta = nullptr;
  b.bandeja.passoMenu();
  ASSERT_EQ(b.cliente->momentos.size(), 3u);
  EXPECT_EQ(b.cliente->momentos[1] - inicio, seconds(20));
  EXPECT_EQ(b.cliente->momentos[2] - inicio, seconds(80));
}

TEST(DriverBandeja, CliquesAbremAsPaginas) {
  Bancada b;
  b.respostas = {protegido};
  b.bandeja.prontoBandeja();
  b.bandeja.iniciarTimer();
  b.facilidade.clicar("Minha conta Tessora");
  b.facilidade.clicar("Desinstalar…");
  b.facilidade.clicar("Abrir o painel");
  b.facilidade.clicar("Protegido");  // the status item, disabled: never opens anything
  for (int i = 0; i < 4; ++i)
    b.bandeja.passoMenu();
  EXPECT_EQ(b.abertas,
            (std::vector<std::string>{std::string(urlConta), std::string(urlPainelDesinstalar),
                                      std::string(urlPainel)}));
  EXPECT_EQ(urlConta, "https://" + std::string(hostAPI) + "/");
  // Clicks take no poll and move no time.
  EXPECT_EQ(b.cliente->momentos.size(), 1u);
  // The status item was disabled when the menu was built.
  EXPECT_NE(std::find(b.facilidade.operacoes.begin(), b.facilidade.operacoes.end(), "desativar 0"),
            b.facilidade.operacoes.end());
}

// A click made while a poll runs is kept by the facility and handled right after the poll, in the
// same step of the menu that follows; the tick's rhythm is not disturbed.
TEST(DriverBandeja, CliqueDuranteConsultaEAtendidoDepois) {
  Bancada b;
  b.respostas = {protegido};
  b.bandeja.prontoBandeja();
  const auto inicio = b.relogio.agoraMonotonico();
  b.bandeja.iniciarTimer();
  b.duranteConsulta = [&] {
    b.facilidade.clicar("Abrir o painel");
    b.relogio.avancar(seconds(2));
  };
  b.bandeja.passoMenu();  // the poll at 20 s, with the click in it
  b.duranteConsulta = nullptr;
  EXPECT_TRUE(b.abertas.empty());
  b.bandeja.passoMenu();
  EXPECT_EQ(b.abertas, std::vector<std::string>{std::string(urlPainel)});
  EXPECT_EQ(b.relogio.agoraMonotonico() - inicio, seconds(22));
  b.bandeja.passoMenu();
  EXPECT_EQ(b.cliente->momentos.back() - inicio, seconds(40));
}

// The real facility's queue, on real time with short deadlines.
TEST(FilaCliques, GuardaEmOrdemAteOLimiteEEsperaPeloPrazo) {
  FilaCliques fila;
  const auto ja = [] { return std::chrono::steady_clock::now(); };
  EXPECT_EQ(fila.esperar(ja() + std::chrono::milliseconds(20)), std::nullopt);
  for (int i = 0; i < 6; ++i)
    fila.adicionar(i);
  for (int i = 0; i < static_cast<int>(cliquesGuardados); ++i) {
    EXPECT_EQ(fila.esperar(ja()), i);
  }
  EXPECT_EQ(fila.esperar(ja() + std::chrono::milliseconds(20)), std::nullopt);

  // A wait in progress is woken by a click.
  std::thread clique([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    fila.adicionar(7);
  });
  EXPECT_EQ(fila.esperar(ja() + seconds(30)), 7);
  clique.join();
}

}  // namespace
}  // namespace tessora

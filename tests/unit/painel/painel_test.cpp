// The panel's server on a free loopback port over scripted actions, reached by a real HTTP client
// (cpp-httplib's) and, where the exact bytes on the wire matter, by a plain socket.
#include "painel.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

#include "nome_computador.h"
#include "recursos_painel.h"

namespace tessora {
namespace {

using namespace std::chrono_literals;

// What the actions were called with, and what they answer.
struct AcoesFalsas {
  std::mutex mu;
  std::vector<std::pair<std::string, std::string>> vinculos;
  std::vector<std::string> pins;
  ObjetoJSON status{{"vinculado", true}, {"nome", "Sala <b>\"1\"</b> & cia"}, {"versao", "1.2.0"}};
  std::string erroVincular;  // empty: success

  AcoesPainel acoes() {
    AcoesPainel a;
    a.Status = [this] {
      std::lock_guard t(mu);
      return status;
    };
    a.Vincular = [this](const std::string& c, const std::string& n) {
      std::lock_guard t(mu);
      vinculos.emplace_back(c, n);
      return erroVincular.empty() ? Erro() : Erro(erroVincular);
    };
    a.Desinstalar = [this](const std::string& p) {
      std::lock_guard t(mu);
      pins.push_back(p);
      return Erro("PIN incorreto.");
    };
    return a;
  }
  size_t chamadas() {
    std::lock_guard t(mu);
    return vinculos.size() + pins.size();
  }
};

// One panel serving on a thread of its own.
class Servidor {
 public:
  explicit Servidor(ConfigPainel config = base()) : painel(falsas.acoes(), std::move(config)) {
    Erro e = painel.ouvir();
    EXPECT_TRUE(e.ok()) << e.texto();
    porta = painel.porta();
    thread = std::thread([this] { erroServir = painel.servir(); });
  }
  ~Servidor() {
    painel.parar();
    thread.join();
  }

  static ConfigPainel base() {
    ConfigPainel c;
    c.endereco = "127.0.0.1:0";
    c.nomeComputador = [] { return std::string("Computador estação-1"); };
    return c;
  }

  httplib::Client cliente() {
    httplib::Client c("127.0.0.1", porta);
    c.set_read_timeout(30, 0);
    return c;
  }
  std::string host() const { return "127.0.0.1:" + std::to_string(porta); }

  AcoesFalsas falsas;
  Painel painel;
  int porta = 0;
  Erro erroServir;
  std::thread thread;
};

// A connected socket to the panel.
int conectar(int porta) {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(porta));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(s);
    return -1;
  }
  timeval limite{30, 0};  // a guard against a hang, not a measure
  ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &limite, sizeof limite);
  return s;
}

std::string lerAteFechar(int s) {
  std::string saida;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::recv(s, buf, sizeof buf, 0);
    if (n <= 0) break;
    saida.append(buf, static_cast<size_t>(n));
  }
  return saida;
}

// Sends bytes as they are and returns everything the server wrote before closing.
std::string bruto(int porta, const std::string& pedido) {
  const int s = conectar(porta);
  if (s < 0) return "";
  (void)!::send(s, pedido.data(), pedido.size(), MSG_NOSIGNAL);
  std::string r = lerAteFechar(s);
  ::close(s);
  return r;
}

std::string corpoDe(const std::string& resposta) {
  const size_t fim = resposta.find("\r\n\r\n");
  return fim == std::string::npos ? "" : resposta.substr(fim + 4);
}

std::string postJSON(const Servidor& s, const std::string& caminho, const std::string& corpo,
                     const std::string& extra = "") {
  return "POST " + caminho + " HTTP/1.1\r\nHost: " + s.host() +
         "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(corpo.size()) +
         "\r\n" + extra + "\r\n" + corpo;
}

// ---- Routes ------------------------------------------------------------------------------------

TEST(Painel, TabelaDeRotas) {
  const struct Caso {
    const char* metodo;
    const char* caminho;
    int status;
    const char* tipo;
    std::string_view corpo;  // empty: not compared here
  } casos[] = {
      {"GET", "/", 200, "text/html; charset=utf-8", paginaPainel},
      {"POST", "/", 200, "text/html; charset=utf-8", paginaPainel},
      {"GET", "/?x=1", 200, "text/html; charset=utf-8", paginaPainel},
      {"GET", "/desinstalar", 200, "text/html; charset=utf-8", paginaDesinstalar},
      {"DELETE", "/desinstalar", 200, "text/html; charset=utf-8", paginaDesinstalar},
      {"GET", "/fonte.ttf", 200, "font/ttf", fontePainel},
      {"PUT", "/fonte.ttf", 200, "font/ttf", fontePainel},
      {"GET", "/Desinstalar", 404, "text/plain; charset=utf-8", "404 page not found\n"},
      {"GET", "/desinstalar/", 404, "text/plain; charset=utf-8", "404 page not found\n"},
      {"GET", "/index.html", 404, "text/plain; charset=utf-8", "404 page not found\n"},
      {"POST", "/api", 404, "text/plain; charset=utf-8", "404 page not found\n"},
      {"GET", "/api/status", 200, "application/json", ""},
      {"OPTIONS", "/api/status", 200, "application/json", ""},
  };
  Servidor s;
  for (const auto& c : casos) {
    SCOPED_TRACE(std::string(c.metodo) + " " + c.caminho);
    httplib::Request req;
    req.method = c.metodo;
    req.path = c.caminho;
    auto cli = s.cliente();
    auto r = cli.send(req);
    ASSERT_TRUE(r) << httplib::to_string(r.error());
    EXPECT_EQ(r->status, c.status);
    EXPECT_EQ(r->get_header_value("Content-Type"), c.tipo);
    if (!c.corpo.empty()) {
      EXPECT_EQ(r->body, c.corpo);
    }
    const std::string caminho = c.caminho;
    if (c.status == 404) {
      EXPECT_EQ(r->get_header_value("X-Content-Type-Options"), "nosniff");
    }
    if (std::string(c.tipo).rfind("text/html", 0) == 0) {
      EXPECT_EQ(r->get_header_value("Cache-Control"), "no-store");
      EXPECT_EQ(r->get_header_value("X-Frame-Options"), "DENY");
    }
    if (caminho == "/fonte.ttf") {
      EXPECT_EQ(r->get_header_value("Cache-Control"), "max-age=86400");
    }
  }
  EXPECT_EQ(s.falsas.chamadas(), 0u);
}

TEST(Painel, PaginasEFonteSaoOsArquivosDoRepositorio) {
  for (auto [arquivo, embutido] :
       {std::pair{"/assets/painel/painel.html", paginaPainel},
        std::pair{"/assets/painel/desinstalar.html", paginaDesinstalar}}) {
    std::ifstream f(std::string(TESSORA_FONTE) + arquivo, std::ios::binary);
    std::string conteudo((std::istreambuf_iterator<char>(f)), {});
    EXPECT_FALSE(conteudo.empty()) << arquivo;
    EXPECT_EQ(conteudo, embutido) << arquivo;
  }
  // A TrueType file starts with the version 1.0 tag.
  ASSERT_GT(fontePainel.size(), 4u);
  EXPECT_EQ(fontePainel.substr(0, 4), std::string_view("\0\1\0\0", 4));
}

TEST(Painel, StatusComNomeSugeridoEEscapes) {
  Servidor s;
  {
    std::lock_guard t(s.falsas.mu);
    s.falsas.status["nomeSugerido"] = "substituído";
  }
  const std::string r = bruto(s.porta, "POST /api/status HTTP/1.1\r\nHost: " + s.host() +
                                           "\r\nOrigin: http://mal.example\r\n\r\n");
  EXPECT_EQ(r.substr(0, 15), "HTTP/1.1 200 OK");
  EXPECT_EQ(corpoDe(r),
            "{\"nome\":\"Sala \\u003cb\\u003e\\\"1\\\"\\u003c/b\\u003e \\u0026 cia\","
            "\"nomeSugerido\":\"Computador estação-1\",\"versao\":\"1.2.0\",\"vinculado\":true}\n");
}

TEST(Painel, NomeSugeridoSemNomeDeHost) {
  ConfigPainel c = Servidor::base();
  c.nomeComputador = [] { return nomeSugerido(""); };
  Servidor s(c);
  auto cli = s.cliente();
  auto r = cli.Get("/api/status");
  ASSERT_TRUE(r);
  EXPECT_NE(r->body.find("\"nomeSugerido\":\"Computador\""), std::string::npos) << r->body;
}

// ---- Who may call the actions ------------------------------------------------------------------

TEST(Painel, PedidoLocal) {
  const int porta = 48653;
  const struct Caso {
    const char* nome;
    const char* metodo;
    std::optional<std::string> tipo;
    const char* par;
    std::optional<std::string> origem;
    bool aceito;
  } casos[] = {
      {"POST JSON sem Origin", "POST", "application/json", "127.0.0.1:50000", std::nullopt, true},
      {"charset", "POST", "application/json; charset=utf-8", "127.0.0.1:1", std::nullopt, true},
      {"IPv6", "POST", "application/json", "[::1]:50000", std::nullopt, true},
      {"GET", "GET", "application/json", "127.0.0.1:1", std::nullopt, false},
      {"PUT", "PUT", "application/json", "127.0.0.1:1", std::nullopt, false},
      {"post minúsculo", "post", "application/json", "127.0.0.1:1", std::nullopt, false},
      {"texto", "POST", "text/plain", "127.0.0.1:1", std::nullopt, false},
      {"sem tipo", "POST", std::nullopt, "127.0.0.1:1", std::nullopt, false},
      {"tipo em maiúsculas", "POST", "Application/JSON", "127.0.0.1:1", std::nullopt, false},
      {"outro par", "POST", "application/json", "127.0.0.2:1", std::nullopt, false},
      {"par sem porta", "POST", "application/json", "127.0.0.1", std::nullopt, false},
      {"par vazio", "POST", "application/json", "", std::nullopt, false},
      {"Origin vazio", "POST", "application/json", "127.0.0.1:1", "", true},
      {"Origin 127", "POST", "application/json", "127.0.0.1:1", "http://127.0.0.1:48653", true},
      {"Origin localhost", "POST", "application/json", "127.0.0.1:1", "http://localhost:48653",
       true},
      {"Origin com barra", "POST", "application/json", "127.0.0.1:1", "http://localhost:48653/",
       false},
      {"Origin null", "POST", "application/json", "127.0.0.1:1", "null", false},
      {"Origin https", "POST", "application/json", "127.0.0.1:1", "https://127.0.0.1:48653", false},
      {"Origin outra porta", "POST", "application/json", "127.0.0.1:1", "http://127.0.0.1:8080",
       false},
      {"Origin de outro site", "POST", "application/json", "127.0.0.1:1", "http://mal.example",
       false},
  };
  for (const auto& c : casos) {
    PedidoPainel p;
    p.metodo = c.metodo;
    p.caminho = "/api/vincular";
    p.tipo = c.tipo;
    p.par = c.par;
    p.origem = c.origem;
    EXPECT_EQ(pedidoLocal(p, porta), c.aceito) << c.nome;
  }
}

TEST(Painel, AcoesRecusadasAceitasEFalhasByteAByte) {
  Servidor s;
  const std::string recusado = "{\"erro\":\"Pedido recusado.\"}\n";
  const std::string origem = "http://localhost:" + std::to_string(s.porta);
  const struct Caso {
    const char* nome;
    std::string pedido;
    const char* linha;
    std::string corpo;
  } casos[] = {
      {"GET", "GET /api/vincular HTTP/1.1\r\nHost: " + s.host() + "\r\n\r\n",
       "HTTP/1.1 403 Forbidden", recusado},
      {"PUT JSON",
       "PUT /api/vincular HTTP/1.1\r\nHost: " + s.host() +
           "\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}",
       "HTTP/1.1 403 Forbidden", recusado},
      {"texto puro",
       "POST /api/desinstalar HTTP/1.1\r\nHost: " + s.host() +
           "\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n\r\n{}",
       "HTTP/1.1 403 Forbidden", recusado},
      {"Origin null", postJSON(s, "/api/vincular", "{}", "Origin: null\r\n"),
       "HTTP/1.1 403 Forbidden", recusado},
      {"Origin localhost",
       postJSON(s, "/api/vincular", R"({"codigo":"123456","nome":"a"})",
                "Origin: " + origem + "\r\n"),
       "HTTP/1.1 200 OK", "{\"ok\":true}\n"},
      {"sem Origin, falha da ação", postJSON(s, "/api/desinstalar", R"({"pin":"1234"})"),
       "HTTP/1.1 400 Bad Request", "{\"erro\":\"PIN incorreto.\"}\n"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    const std::string r = bruto(s.porta, c.pedido);
    EXPECT_EQ(r.substr(0, r.find("\r\n")), c.linha);
    EXPECT_NE(r.find("\r\nContent-Type: application/json\r\n"), std::string::npos) << r;
    EXPECT_EQ(corpoDe(r), c.corpo);
  }
  std::lock_guard t(s.falsas.mu);
  EXPECT_EQ(s.falsas.vinculos.size(), 1u);
  EXPECT_EQ(s.falsas.pins, std::vector<std::string>{"1234"});
}

TEST(Painel, ErroDaAcaoChegaComoTextoEscapado) {
  Servidor s;
  s.falsas.erroVincular = "Código <inválido> & \"vencido\"";
  const std::string r = bruto(s.porta, postJSON(s, "/api/vincular", R"({"codigo":"1"})"));
  EXPECT_EQ(r.substr(0, 24), "HTTP/1.1 400 Bad Request");
  EXPECT_EQ(corpoDe(r), "{\"erro\":\"Código \\u003cinválido\\u003e \\u0026 \\\"vencido\\\"\"}\n");
}

// ---- Bodies
// --------------------------------------------------------------------------------------

TEST(Painel, CorpoDecodificadoComLeniencia) {
  std::string exato = R"({"codigo":"123456","nome":"x"})";
  exato.resize(limiteCorpoPainel, ' ');
  std::string demais = exato + " ";
  const struct Caso {
    const char* nome;
    std::string corpo;
    std::string codigo, nomePC;
  } casos[] = {
      {"membros como as páginas mandam", R"({"codigo":"123456","nome":"Sala"})", "123456", "Sala"},
      {"nomes em maiúsculas", R"({"CODIGO":"123456","Nome":"Sala"})", "123456", "Sala"},
      {"último membro vale", R"({"codigo":"1","Codigo":"2"})", "2", ""},
      {"membros desconhecidos", R"({"x":1,"codigo":"9"})", "9", ""},
      {"tipo errado deixa o campo vazio", R"({"codigo":123456,"nome":"Sala"})", "", "Sala"},
      {"null", R"({"codigo":null})", "", ""},
      {"segundo valor ignorado", R"({"codigo":"1"}{"codigo":"2"} lixo)", "1", ""},
      {"lista", R"([{"codigo":"123456"}])", "", ""},
      {"número", "123456", "", ""},
      {"texto", R"("123456")", "", ""},
      {"malformado", R"({"codigo":"123456")", "", ""},
      {"vazio", "", "", ""},
      {"4096 bytes", exato, "123456", "x"},
      {"4097 bytes", demais, "", ""},
      {"muito maior", R"({"codigo":"123456"})" + std::string(100'000, ' '), "", ""},
  };
  Servidor s;
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    auto cli = s.cliente();
    auto r = cli.Post("/api/vincular", c.corpo, "application/json");
    ASSERT_TRUE(r) << httplib::to_string(r.error());
    EXPECT_EQ(r->status, 200);
    std::lock_guard t(s.falsas.mu);
    ASSERT_FALSE(s.falsas.vinculos.empty());
    EXPECT_EQ(s.falsas.vinculos.back(), std::make_pair(c.codigo, c.nomePC));
  }
  // The uninstall record's one field, in another case.
  auto cli = s.cliente();
  ASSERT_TRUE(cli.Post("/api/desinstalar", R"({"PIN":"0420"})", "application/json"));
  std::lock_guard t(s.falsas.mu);
  EXPECT_EQ(s.falsas.pins, std::vector<std::string>{"0420"});
}

TEST(Painel, PostSemTamanhoNaoEsperaOCorpo) {
  Servidor s;
  const std::string r = bruto(s.porta, "POST /api/vincular HTTP/1.1\r\nHost: " + s.host() +
                                           "\r\nContent-Type: application/json\r\n\r\n");
  EXPECT_EQ(r.substr(0, 15), "HTTP/1.1 200 OK");
  std::lock_guard t(s.falsas.mu);
  ASSERT_EQ(s.falsas.vinculos.size(), 1u);
  EXPECT_EQ(s.falsas.vinculos[0], std::make_pair(std::string(), std::string()));
}

// ---- Host
// ----------------------------------------------------------------------------------------

TEST(Painel, SoOsNomesDoProprioPainel) {
  Servidor s;
  const std::string p = std::to_string(s.porta);
  const struct Caso {
    std::string host;  // empty: no Host header (HTTP/1.0)
    bool aceito;
  } casos[] = {
      {"127.0.0.1:" + p, true},
      {"localhost:" + p, true},
      {"mal.example:" + p, false},
      {"127.0.0.1", false},
      {"localhost", false},
      {"LOCALHOST:" + p, false},
      {"127.0.0.1:" + p + "0", false},
      {"", false},
  };
  for (const auto& c : casos) {
    for (std::string caminho : {"/", "/fonte.ttf", "/api/status", "/nada", "/api/vincular"}) {
      SCOPED_TRACE(c.host + " " + caminho);
      std::string pedido = "POST " + caminho + (c.host.empty() ? " HTTP/1.0\r\n" : " HTTP/1.1\r\n");
      if (!c.host.empty()) pedido += "Host: " + c.host + "\r\n";
      pedido += "Content-Type: application/json\r\nContent-Length: 2\r\n\r\n{}";
      const std::string r = bruto(s.porta, pedido);
      const std::string linha = r.substr(0, r.find("\r\n"));
      if (c.aceito) {
        EXPECT_NE(linha.find(caminho == "/nada" ? " 404 " : " 200 "), std::string::npos) << linha;
      } else {
        EXPECT_NE(linha.find(" 421 "), std::string::npos) << linha;
        EXPECT_EQ(corpoDe(r), "Host recusado.\n");
      }
    }
  }
  std::lock_guard t(s.falsas.mu);
  EXPECT_EQ(s.falsas.vinculos.size(), 2u);  // only the two accepted hosts reached the action
}

// ---- Slow and many connections
// -------------------------------------------------------------------

TEST(Painel, CabecalhosQueNuncaTerminamDerrubamAConexao) {
  ConfigPainel c = Servidor::base();
  c.limitePedido = 300ms;
  Servidor s(c);
  const int lento = conectar(s.porta);
  ASSERT_GE(lento, 0);
  const std::string inicio = "GET / HTTP/1.1\r\nHost: " + s.host() + "\r\n";
  ASSERT_GT(::send(lento, inicio.data(), inicio.size(), MSG_NOSIGNAL), 0);
  // One header line every 50 ms: each read is quick, so only the limit on the whole header block
  // ends it. The loop's own bound (200 lines, 10 s) is a guard against a hang.
  bool derrubada = false;
  for (int i = 0; i < 200 && !derrubada; ++i) {
    std::this_thread::sleep_for(50ms);
    const std::string linha = "X-Lento-" + std::to_string(i) + ": a\r\n";
    if (::send(lento, linha.data(), linha.size(), MSG_NOSIGNAL) < 0) derrubada = true;
    char b;
    if (::recv(lento, &b, 1, MSG_DONTWAIT) >= 0) derrubada = true;  // an answer, or the close
  }
  EXPECT_TRUE(derrubada);
  const std::string resto = lerAteFechar(lento);
  ::close(lento);
  EXPECT_EQ(resto.find(" 200 "), std::string::npos);

  // A prompt request is still answered.
  auto cli = s.cliente();
  auto r = cli.Get("/api/status");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
}

TEST(Painel, MuitasConexoesAoMesmoTempo) {
  ConfigPainel c = Servidor::base();
  c.limitePedido = 500ms;
  c.conexoesSimultaneas = 4;
  Servidor s(c);
  // Silent connections take up every worker until their limit drops them.
  std::vector<int> mudas;
  for (int i = 0; i < 12; ++i)
    mudas.push_back(conectar(s.porta));

  constexpr int clientes = 300;
  std::atomic<int> servidos{0}, recusados{0}, outros{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < clientes; ++i) {
    threads.emplace_back([&] {
      httplib::Client cli("127.0.0.1", s.porta);
      cli.set_connection_timeout(30, 0);
      cli.set_read_timeout(30, 0);
      auto r = cli.Get("/api/status");
      if (!r) {
        ++recusados;  // a connection refused or reset: a clean refusal
      } else if (r->status == 200 && r->body.find("\"nomeSugerido\"") != std::string::npos) {
        ++servidos;
      } else {
        ++outros;
      }
    });
  }
  for (auto& t : threads)
    t.join();
  for (int m : mudas)
    if (m >= 0) ::close(m);
  EXPECT_EQ(servidos + recusados, clientes);
  EXPECT_EQ(outros, 0);
  EXPECT_GT(servidos, 0);
  auto cli = s.cliente();
  auto r = cli.Get("/api/status");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
}

// ---- Requests without bounds ------------------------------------------------------------------

// The process's peak resident memory (VmHWM), in KiB, and its reset to the present size.
long picoMemoriaKiB() {
  std::ifstream f("/proc/self/status");
  std::string linha;
  while (std::getline(f, linha)) {
    if (linha.rfind("VmHWM:", 0) == 0) return std::stol(linha.substr(6));
  }
  return -1;
}
void zerarPicoMemoria() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

// Sends `inicio`, then `repeticao` over and over until `total` bytes went or the server closed;
// the bytes that went, and what the server answered.
std::pair<size_t, std::string> inundar(int porta, const std::string& inicio,
                                       const std::string& repeticao, size_t total) {
  const int s = conectar(porta);
  if (s < 0) return {0, ""};
  size_t enviados = 0;
  std::string bloco;
  while (bloco.size() < 64 * 1024)
    bloco += repeticao;
  if (::send(s, inicio.data(), inicio.size(), MSG_NOSIGNAL) > 0) enviados += inicio.size();
  while (enviados < total) {
    const size_t n = std::min(bloco.size(), total - enviados);
    const ssize_t r = ::send(s, bloco.data(), n, MSG_NOSIGNAL);
    if (r <= 0) break;
    enviados += static_cast<size_t>(r);
  }
  std::string resposta = lerAteFechar(s);
  ::close(s);
  return {enviados, resposta};
}

#if defined(__SANITIZE_THREAD__)
constexpr bool sobThreadSanitizer = true;
#else
constexpr bool sobThreadSanitizer = false;
#endif

TEST(Painel, PedidosSemLimiteSaoCortadosComMemoriaLimitada) {
  Servidor s;
  const std::string comeco = "GET /api/status HTTP/1.1\r\nHost: " + s.host() + "\r\n";
  const struct Caso {
    const char* nome;
    std::string inicio, repeticao;
    size_t total;
  } casos[] = {
      // One header line of 64 MiB that never ends: the library reads a line whole before it
      // looks at its length.
      {"linha de 64 MiB", comeco + "X-Longo: ", "a", size_t{64} << 20},
      // Small enough to sit in the kernel's buffers whole: only the answer tells.
      {"20.000 cabeçalhos curtos", comeco, "X-Curto: a\r\n", 20'000 * 12},
      {"linha de pedido sem fim", "GET /", "a", size_t{64} << 20},
  };
  // Several at once, as a program would: the growth is shared out between them.
  constexpr int simultaneas = 8;
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    zerarPicoMemoria();
    const long antes = picoMemoriaKiB();
    ASSERT_GT(antes, 0);
    std::vector<std::thread> threads;
    std::atomic<size_t> maisEnviados{0};
    std::atomic<int> atendidas{0};
    for (int i = 0; i < simultaneas; ++i) {
      threads.emplace_back([&] {
        const auto [n, resposta] = inundar(s.porta, c.inicio, c.repeticao, c.total);
        if (resposta.find(" 200 ") != std::string::npos) ++atendidas;
        size_t atual = maisEnviados.load();
        while (n > atual && !maisEnviados.compare_exchange_weak(atual, n)) {
        }
      });
    }
    for (auto& t : threads)
      t.join();
    const long crescimento = picoMemoriaKiB() - antes;
    std::printf("[ medida ] %s: pico +%ld KiB com %d conexões, no máximo %zu bytes aceitos\n",
                c.nome, crescimento, simultaneas, maisEnviados.load());
    EXPECT_EQ(atendidas, 0);
    // The long ones were dropped well before their client was done (the kernel's buffers take
    // some of what was sent before the close is seen).
    if (c.total > (size_t{16} << 20)) {
      EXPECT_LT(maisEnviados.load(), c.total);
    }
    // ThreadSanitizer's own shadow of every byte the process touches makes its peak say nothing
    // of the server's buffers: the bound is held in the other builds.
    if (!sobThreadSanitizer) {
      EXPECT_LT(crescimento, simultaneas * 2 * 1024);
    }
  }
  EXPECT_EQ(s.falsas.chamadas(), 0u);
  auto cli = s.cliente();
  auto r = cli.Get("/api/status");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
}

TEST(Painel, CorpoLentoNaoPrendeOTrabalhadorNemChegaAAcao) {
  ConfigPainel c = Servidor::base();
  c.limitePedido = 2s;
  c.conexoesSimultaneas = 2;
  Servidor s(c);
  // Two connections, as many as the workers: headers at once, then a body of 64 bytes at one
  // byte per second. The deadline counts from the accept, so neither outlives it by much, and
  // neither partial body reaches the action.
  const std::string corpo(64, '1');
  std::vector<std::thread> threads;
  std::atomic<int> cortadas{0};
  for (int i = 0; i < 2; ++i) {
    threads.emplace_back([&] {
      const int k = conectar(s.porta);
      ASSERT_GE(k, 0);
      const std::string pedido = postJSON(s, "/api/vincular", corpo);
      const std::string cab = pedido.substr(0, pedido.size() - corpo.size());
      ASSERT_GT(::send(k, cab.data(), cab.size(), MSG_NOSIGNAL), 0);
      for (size_t j = 0; j < corpo.size(); ++j) {
        std::this_thread::sleep_for(1s);
        char b;
        if (::recv(k, &b, 1, MSG_DONTWAIT) == 0 || ::send(k, &corpo[j], 1, MSG_NOSIGNAL) < 0) {
          ++cortadas;
          break;
        }
      }
      ::close(k);
    });
  }
  for (auto& t : threads)
    t.join();
  EXPECT_EQ(cortadas, 2);
  EXPECT_EQ(s.falsas.chamadas(), 0u);
  // The workers are free again.
  auto cli = s.cliente();
  auto r = cli.Get("/api/status");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
}

TEST(Painel, CabecalhosAte16KiBPassam) {
  Servidor s;
  // Just under the limit, in many lines: an ordinary browser's request is far smaller.
  std::string extra;
  while (extra.size() < 15 * 1024)
    extra += "X-Preenchimento: " + std::string(100, 'p') + "\r\n";
  const std::string r =
      bruto(s.porta, "GET /api/status HTTP/1.1\r\nHost: " + s.host() + "\r\n" + extra + "\r\n");
  EXPECT_EQ(r.substr(0, r.find("\r\n")), "HTTP/1.1 200 OK");
  extra += std::string(2 * 1024, 'x') + ": y\r\n";
  const std::string r2 =
      bruto(s.porta, "GET /api/status HTTP/1.1\r\nHost: " + s.host() + "\r\n" + extra + "\r\n");
  EXPECT_EQ(r2.find(" 200 "), std::string::npos) << r2.substr(0, 100);
}

TEST(Painel, PortaOcupadaDaErroAoOuvir) {
  Servidor s;
  ConfigPainel c = Servidor::base();
  c.endereco = "127.0.0.1:" + std::to_string(s.porta);
  Painel segundo(AcoesPainel{}, c);
  Erro e = segundo.ouvir();
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(e.texto().rfind("listen tcp 127.0.0.1:" + std::to_string(s.porta) + ": ", 0), 0u)
      << e.texto();
}

}  // namespace
}  // namespace tessora

// clienteBandeja against real HTTP servers on loopback.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "bandeja.h"

namespace tessora {
namespace {

using namespace std::chrono_literals;

// An HTTP server on 127.0.0.1 and a port of its own, serving on a thread until destroyed.
class Servidor {
 public:
  Servidor() {
    porta_ = s_.bind_to_any_port("127.0.0.1");
    linha_ = std::thread([this] { s_.listen_after_bind(); });
    while (!s_.is_running())
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~Servidor() {
    s_.stop();
    linha_.join();
  }
  httplib::Server& s() { return s_; }
  std::string url(const std::string& caminho) const {
    return "http://127.0.0.1:" + std::to_string(porta_) + caminho;
  }

 private:
  httplib::Server s_;
  int porta_ = 0;
  std::thread linha_;
};

// A loopback port on which nothing listens.
int portaFechada() {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t n = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
  close(s);
  return ntohs(a.sin_port);
}

TEST(ClienteBandeja, DevolveOCorpoDeQualquerStatus) {
  Servidor srv;
  srv.s().Get("/api/status", [](const httplib::Request&, httplib::Response& r) {
    r.set_content(R"({"protegido":true,"vinculado":true})"
                  "\n",
                  "application/json");
  });
  srv.s().Get("/outro", [](const httplib::Request&, httplib::Response& r) {
    r.status = 404;
    r.set_content("404 page not found\n", "text/plain; charset=utf-8");
  });
  EXPECT_EQ(novoClienteBandeja(srv.url("/api/status"))->obterStatus(),
            "{\"protegido\":true,\"vinculado\":true}\n");
  EXPECT_EQ(novoClienteBandeja(srv.url("/outro"))->obterStatus(), "404 page not found\n");
}

TEST(ClienteBandeja, SemRespostaQuandoRecusadoOuLento) {
  const std::string fechada = "http://127.0.0.1:" + std::to_string(portaFechada()) + "/api/status";
  EXPECT_EQ(novoClienteBandeja(fechada)->obterStatus(), std::nullopt);

  Servidor srv;
  srv.s().Get("/lento", [](const httplib::Request&, httplib::Response& r) {
    std::this_thread::sleep_for(1500ms);
    r.set_content("{\"vinculado\":true,\"protegido\":true}", "application/json");
  });
  // The limit covers the whole request: a server that accepts and then says nothing in time
  // counts as no answer.
  const auto inicio = std::chrono::steady_clock::now();
  EXPECT_EQ(novoClienteBandeja(srv.url("/lento"), 300ms)->obterStatus(), std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - inicio, 1400ms);
}

// A proxy named in the environment is never used for the loopback panel.
TEST(ClienteBandeja, IgnoraProxyDoAmbiente) {
  Servidor srv;
  srv.s().Get("/api/status", [](const httplib::Request&, httplib::Response& r) {
    r.set_content("{}", "application/json");
  });
  const std::string proxy = "http://127.0.0.1:" + std::to_string(portaFechada());
  for (const char* nome : {"http_proxy", "HTTP_PROXY", "ALL_PROXY", "all_proxy"}) {
    setenv(nome, proxy.c_str(), 1);
  }
  unsetenv("no_proxy");
  unsetenv("NO_PROXY");
  const auto corpo = novoClienteBandeja(srv.url("/api/status"))->obterStatus();
  for (const char* nome : {"http_proxy", "HTTP_PROXY", "ALL_PROXY", "all_proxy"})
    unsetenv(nome);
  EXPECT_EQ(corpo, "{}");
}

// A huge body is cut, not held whole: the first value still decodes when it comes first.
TEST(ClienteBandeja, CorpoGrandeECortado) {
  Servidor srv;
  srv.s().Get("/api/status", [](const httplib::Request&, httplib::Response& r) {
    r.set_content("{\"vinculado\":true,\"protegido\":true}" + std::string(4 << 20, ' '),
                  "application/json");
  });
  const auto corpo = novoClienteBandeja(srv.url("/api/status"))->obterStatus();
  ASSERT_TRUE(corpo.has_value());
  EXPECT_EQ(corpo->size(), 64u * 1024);
  EXPECT_EQ(escolherEstadoBandeja(corpo), EstadoBandeja::protegido);
}

}  // namespace
}  // namespace tessora

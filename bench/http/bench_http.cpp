// Measures the HTTPS client: requests per second and CPU time per request with a given number of
// requests in flight, against any HTTPS server (the stand-in, or nghttpd for the client's own
// ceiling). Prints figures; it asserts nothing.
//
//   tessora_bench_http URL [--ca FILE] [--fixar HOST=IP] [--pedidos N] [--concorrencia C]
//                          [--corpo-arquivo FILE] [--tipo CONTENT-TYPE]
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "cliente_https.h"

namespace {

using Relogio = std::chrono::steady_clock;

long memoriaMaximaKiB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

double segundosCPU() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  auto s = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return s(u.ru_utime) + s(u.ru_stime);
}

struct Medicao {
  std::mutex mu;
  std::condition_variable fim;
  std::vector<double> latenciasMs;
  int falhas = 0;
  int restantes = 0;
  std::string primeiroErro;
};

// Keeps `concorrencia` requests in flight: each answer sends the next request from the engine's
// own thread, as the DNS proxy's tasks would keep the client busy.
class Carga {
 public:
  Carga(tessora::ClienteHTTP& cliente, tessora::PedidoHTTP modelo, int pedidos, Medicao& m)
      : cliente_(cliente), modelo_(std::move(modelo)), aEnviar_(pedidos), m_(m) {}

  void enviarUm() {
    if (aEnviar_.fetch_sub(1) <= 0) return;
    const auto inicio = Relogio::now();
    cliente_.enviar(modelo_, [this, inicio](tessora::Resultado<tessora::RespostaHTTP> r) {
      const double ms = std::chrono::duration<double, std::milli>(Relogio::now() - inicio).count();
      bool acabou = false;
      {
        std::lock_guard t(m_.mu);
        m_.latenciasMs.push_back(ms);
        if (!r.ok() || r->status != 200) {
          if (m_.falhas++ == 0) {
            m_.primeiroErro = r.ok() ? r->textoStatus : r.erro().texto();
          }
        }
        acabou = --m_.restantes == 0;
      }
      if (acabou) m_.fim.notify_all();
      enviarUm();
    });
  }

 private:
  tessora::ClienteHTTP& cliente_;
  const tessora::PedidoHTTP modelo_;
  std::atomic<int> aEnviar_;
  Medicao& m_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr,
                 "uso: %s URL [--ca ARQ] [--fixar HOST=IP] [--pedidos N] [--concorrencia C] "
                 "[--corpo-arquivo ARQ] [--tipo TIPO]\n",
                 argv[0]);
    return 2;
  }
  tessora::ConfigCliente config;
  tessora::PedidoHTTP modelo;
  modelo.url = argv[1];
  modelo.limiteCorpo = 65535;
  modelo.corpoSo200 = true;
  std::string tipo = "application/dns-message";
  int pedidos = 20000;
  int concorrencia = 100;
  // A DNS query for "exemplo.test", type A, with EDNS: what a cache miss forwards.
  modelo.corpo = std::string(
      "\x00\x00\x01\x00\x00\x01\x00\x00\x00\x00\x00\x01"
      "\x07"
      "exemplo\x04test\x00\x00\x01\x00\x01"
      "\x00\x00\x29\x10\x00\x00\x00\x00\x00\x00\x00",
      41);
  for (int i = 2; i + 1 < argc; i += 2) {
    const std::string opcao = argv[i];
    const std::string valor = argv[i + 1];
    if (opcao == "--ca") {
      config.arquivoCA = valor;
    } else if (opcao == "--fixar") {
      const auto igual = valor.find('=');
      config.hostsFixados.push_back(valor.substr(0, igual));
      config.ipFixo = valor.substr(igual + 1);
    } else if (opcao == "--pedidos") {
      pedidos = std::atoi(valor.c_str());
    } else if (opcao == "--concorrencia") {
      concorrencia = std::atoi(valor.c_str());
    } else if (opcao == "--corpo-arquivo") {
      std::ifstream f(valor, std::ios::binary);
      std::ostringstream conteudo;
      conteudo << f.rdbuf();
      modelo.corpo = conteudo.str();
    } else if (opcao == "--tipo") {
      tipo = valor;
    } else {
      std::fprintf(stderr, "opção desconhecida: %s\n", opcao.c_str());
      return 2;
    }
  }
  modelo.cabecalhos = {{"content-type", tipo}, {"accept", tipo}};

  auto cliente = tessora::novoClienteHTTP(config);
  // One request first, so that the connection's set-up stays out of the figures.
  const auto aquecimento = cliente->enviarEEsperar(modelo);
  if (!aquecimento.ok() || aquecimento->status != 200) {
    std::fprintf(
        stderr, "o primeiro pedido falhou: %s\n",
        aquecimento.ok() ? aquecimento->textoStatus.c_str() : aquecimento.erro().texto().c_str());
    return 1;
  }

  Medicao m;
  m.restantes = pedidos;
  m.latenciasMs.reserve(static_cast<size_t>(pedidos));
  Carga carga(*cliente, modelo, pedidos, m);
  const double cpu0 = segundosCPU();
  const auto t0 = Relogio::now();
  for (int i = 0; i < std::min(concorrencia, pedidos); ++i)
    carga.enviarUm();
  {
    std::unique_lock t(m.mu);
    m.fim.wait(t, [&] { return m.restantes == 0; });
  }
  const double segundos = std::chrono::duration<double>(Relogio::now() - t0).count();
  const double cpu = segundosCPU() - cpu0;

  std::sort(m.latenciasMs.begin(), m.latenciasMs.end());
  auto percentil = [&](double p) {
    return m.latenciasMs[static_cast<size_t>(p * static_cast<double>(m.latenciasMs.size() - 1))];
  };
  std::printf(
      "pedidos=%d concorrencia=%d falhas=%d segundos=%.2f pedidos/s=%.0f "
      "cpu_us/pedido=%.1f latencia_ms p50=%.2f p99=%.2f rss_max_MiB=%.1f\n",
      pedidos, concorrencia, m.falhas, segundos, pedidos / segundos, cpu * 1e6 / pedidos,
      percentil(0.5), percentil(0.99), static_cast<double>(memoriaMaximaKiB()) / 1024.0);
  if (m.falhas > 0) std::printf("primeiro erro: %s\n", m.primeiroErro.c_str());
  return m.falhas == 0 ? 0 : 1;
}

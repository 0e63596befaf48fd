// bench_painel servir                       the panel over fixed actions on 127.0.0.1, a free
//                                           port; prints the port, serves until killed
// bench_painel carga PORT REQUESTS CLIENTS  GET /api/status REQUESTS times over CLIENTS parallel
//                                           clients (a new connection each, as the panel closes
//                                           every one); prints p50, p99 and requests per second
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include "painel.h"

namespace {

using Relogio = std::chrono::steady_clock;

int servir() {
  tessora::AcoesPainel acoes;
  // A status as the service builds it: a fresh map of the six members on every call.
  acoes.Status = [] {
    return tessora::ObjetoJSON{{"vinculado", true},
                               {"protegido", true},
                               {"modo", std::string("local")},
                               {"nome", std::string("Sala")},
                               {"dono", std::string("Dona do Teste")},
                               {"versao", std::string("1.2.0")}};
  };
  acoes.Vincular = [](const std::string&, const std::string&) { return tessora::Erro(); };
  acoes.Desinstalar = [](const std::string&) { return tessora::Erro(); };
  tessora::ConfigPainel config;
  config.endereco = "127.0.0.1:0";
  tessora::Painel painel(acoes, config);
  if (tessora::Erro e = painel.ouvir(); !e.ok()) {
    std::fprintf(stderr, "%s\n", e.texto().c_str());
    return 1;
  }
  std::printf("%d\n", painel.porta());
  std::fflush(stdout);
  tessora::Erro e = painel.servir();
  return e.ok() ? 0 : 1;
}

int carga(int porta, int pedidos, int clientes) {
  std::vector<std::vector<double>> tempos(static_cast<size_t>(clientes));
  std::atomic<int> proximo{0}, falhas{0};
  const auto inicio = Relogio::now();
  std::vector<std::thread> threads;
  for (int c = 0; c < clientes; ++c) {
    threads.emplace_back([&, c] {
      const std::string host = "127.0.0.1:" + std::to_string(porta);
      while (proximo++ < pedidos) {
        httplib::Client cli("127.0.0.1", porta);
        const auto t0 = Relogio::now();
        auto r = cli.Get("/api/status", {{"Host", host}});
        const auto t1 = Relogio::now();
        if (!r || r->status != 200) {
          ++falhas;
          continue;
        }
        tempos[static_cast<size_t>(c)].push_back(
            std::chrono::duration<double, std::micro>(t1 - t0).count());
      }
    });
  }
  for (auto& t : threads)
    t.join();
  const double segundos = std::chrono::duration<double>(Relogio::now() - inicio).count();
  std::vector<double> todos;
  for (auto& v : tempos)
    todos.insert(todos.end(), v.begin(), v.end());
  std::sort(todos.begin(), todos.end());
  auto quantil = [&](double q) {
    if (todos.empty()) return 0.0;
    return todos[std::min(todos.size() - 1,
                          static_cast<size_t>(q * static_cast<double>(todos.size())))];
  };
  std::printf("requests %zu  failed %d  clients %d  p50 %.0f us  p99 %.0f us  %.0f requests/s\n",
              todos.size(), falhas.load(), clientes, quantil(0.50), quantil(0.99),
              static_cast<double>(todos.size()) / segundos);
  return falhas == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const std::string modo = argc > 1 ? argv[1] : "";
    if (modo == "servir" && argc == 2) return servir();
    if (modo == "carga" && argc == 5) {
      return carga(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]));
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_painel: %s\n", e.what());
    return 1;
  }
  std::fprintf(stderr, "usage: bench_painel servir | carga PORT REQUESTS CLIENTS\n");
  return 2;
}

// Figures for the state: the copy that every forwarded DNS query takes, the same copy while
// another thread keeps changing the state, and one durable change. Usage:
//   bench_estado [folder]   (default: a new folder under the system's temporary folder)
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "estado.h"

namespace {

using Relogio = std::chrono::steady_clock;

double nsPorVez(Relogio::duration total, long vezes) {
  return static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(total).count()) /
         static_cast<double>(vezes);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const std::filesystem::path pasta =
        argc > 1 ? std::filesystem::path(argv[1])
                 : std::filesystem::temp_directory_path() / "tessora-bench-estado";
    std::filesystem::create_directories(pasta);
    const std::string arquivo = (pasta / "estado.json").string();
    tessora::ArmazemEstado armazem([arquivo] { return arquivo; });

    // A linked computer with a few adapters, as a real machine has.
    tessora::Erro erro = armazem.AlterarEstado([](tessora::Estado& e) {
      e.Token = std::string(64, 't');
      e.DnsID = "abc123";
      e.DohURL = "https://dns.tessora.app/abc123";
      e.Nome = "DESKTOP-SALA";
      e.Dono = "Maria da Silva";
      e.VinculadoEm = "2024-05-01T10:20:30-03:00";
      for (int i = 0; i < 4; ++i) {
        e.Originais["{8C3F2A1B-0000-4000-8000-00000000000" + std::to_string(i) + "}"] =
            "192.168.0.1,8.8.8.8";
      }
    });
    if (!erro.ok()) {
      std::fprintf(stderr, "%s\n", erro.texto().c_str());
      return 1;
    }

    constexpr long leituras = 1'000'000;
    size_t soma = 0;
    auto inicio = Relogio::now();
    for (long i = 0; i < leituras; ++i)
      soma += armazem.LerEstado().URLDoH().size();
    std::printf("LerEstado + URLDoH, one thread: %.0f ns per call\n",
                nsPorVez(Relogio::now() - inicio, leituras));

    constexpr long mudancas = 200;
    inicio = Relogio::now();
    for (long i = 0; i < mudancas; ++i) {
      erro = armazem.AlterarEstado([i](tessora::Estado& e) { e.Nome = "PC-" + std::to_string(i); });
      if (!erro.ok()) {
        std::fprintf(stderr, "%s\n", erro.texto().c_str());
        return 1;
      }
    }
    std::printf("AlterarEstado (write, flush, rename): %.1f us per call\n",
                nsPorVez(Relogio::now() - inicio, mudancas) / 1000.0);

    // Readers wait while a change writes the file; this shows what that costs them.
    std::atomic<bool> parar = false;
    std::thread escritor([&] {
      for (long i = 0; !parar; ++i) {
        std::ignore =
            armazem.AlterarEstado([i](tessora::Estado& e) { e.Dono = std::to_string(i); });
      }
    });
    constexpr long leiturasDisputadas = 200'000;
    Relogio::duration maisLonga{};
    inicio = Relogio::now();
    for (long i = 0; i < leiturasDisputadas; ++i) {
      const auto antes = Relogio::now();
      soma += armazem.LerEstado().URLDoH().size();
      maisLonga = std::max(maisLonga, Relogio::now() - antes);
    }
    const auto duracao = Relogio::now() - inicio;
    parar = true;
    escritor.join();
    std::printf(
        "LerEstado + URLDoH, while another thread changes the state nonstop: %.0f ns per "
        "call, longest %.1f ms\n",
        nsPorVez(duracao, leiturasDisputadas), nsPorVez(maisLonga, 1) / 1e6);
    return soma == 0 ? 1 : 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}

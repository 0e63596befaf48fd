// What the protection checks cost. The static checks of every 10-second pass: a hosts file as a
// machine with a blocking list has it, and two NRPT rules that name no server, judged once per
// pass. The end-to-end check, once a minute: the proxy's side of one probe on a real loopback
// socket (the query in, the NXDOMAIN out, the name noted and found by the waiting check), with the
// process's CPU time and the threads' voluntary wake-ups per check. The service adds no timer for
// either: both ride on the existing 10-second tick, so the wake-ups a check adds per idle minute
// are those of one probe.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "cliente_http_falso.h"
#include "config.h"
#include "dnsproxy.h"
#include "mensagens_dns.h"
#include "verificacoes.h"

namespace {

using namespace tessora;

std::string hostsComBloqueios() {
  std::string t =
      "# Copyright (c) 1993-2009 Microsoft Corp.\r\n#\r\n# localhost name resolution is handled "
      "within DNS itself.\r\n#\t127.0.0.1       localhost\r\n#\t::1             localhost\r\n";
  for (int i = 0; i < 200; ++i)
    t += "0.0.0.0 anuncio" + std::to_string(i) + ".exemplo.test\r\n";
  return t;
}

void BM_ChecagensEstaticas(benchmark::State& estado) {
  const std::string hosts = hostsComBloqueios();
  const std::vector<RegraNRPT> regras = {{{".corp.exemplo.test"}, {}}, {{"."}, {}}};
  size_t problemas = 0;
  for (auto _ : estado) {
    problemas += problemasNRPT(regras).size();
    problemas += problemasHosts(hosts).size();
    problemas += problemasPortaPainel(DonoPorta{4242, "tessora.exe"}, 4242, 48653).size();
    benchmark::DoNotOptimize(problemas);
  }
  estado.counters["problemas"] = static_cast<double>(problemas);
  estado.counters["linhas_hosts"] = 205;
}
BENCHMARK(BM_ChecagensEstaticas);

// Voluntary context switches of every thread of the process: each is a thread going to sleep,
// which is what a wake-up later ends.
long despertares() {
  long total = 0;
  for (const auto& t : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream status(t.path() / "status");
    std::string linha;
    while (std::getline(status, linha)) {
      if (linha.rfind("voluntary_ctxt_switches:", 0) == 0) total += std::stol(linha.substr(24));
    }
  }
  return total;
}

void BM_SondaPeloProxy(benchmark::State& estado) {
  teste::ClienteHTTPFalso cliente;
  auto proxy = NovoProxy([] { return std::string("https://dns.tessora.test/dns-query"); }, cliente);
  if (!proxy->Ouvir({"127.0.0.1:0"}).ok()) {
    estado.SkipWithError("no loopback port");
    return;
  }
  const std::string endereco = proxy->enderecos().at(0);
  sockaddr_in destino{};
  destino.sin_family = AF_INET;
  destino.sin_port =
      htons(static_cast<uint16_t>(std::stoi(endereco.substr(endereco.rfind(':') + 1))));
  destino.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  char resposta[512];
  unsigned long long n = 0;
  long vistas = 0;
  const long antes = despertares();
  for (auto _ : estado) {
    char rotulo[17];
    std::snprintf(rotulo, sizeof rotulo, "%016llx", n++);
    const std::string nome = std::string(rotulo) + "." + std::string(sufixoSonda);
    const std::string q = teste::consulta(static_cast<uint16_t>(n), nome);
    ::sendto(fd, q.data(), q.size(), 0, reinterpret_cast<const sockaddr*>(&destino),
             sizeof destino);
    benchmark::DoNotOptimize(::recv(fd, resposta, sizeof resposta, 0));
    vistas += proxy->esperarSonda(nome, std::chrono::seconds(2)) ? 1 : 0;
  }
  const long depois = despertares();
  ::close(fd);
  estado.counters["vistas"] = static_cast<double>(vistas);
  estado.counters["encaminhadas"] = static_cast<double>(cliente.quantos());
  estado.counters["despertares_por_checagem"] =
      benchmark::Counter(static_cast<double>(depois - antes), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_SondaPeloProxy)->MeasureProcessCPUTime()->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

// What the 10-second pass costs when nothing needs changing: a dozen adapters that are all right,
// in both modes, over the test doubles (so the figure is the pass's own work: the list's copy, the
// text forms and the comparisons). Also the portable half of the enumeration: a dozen Windows
// entries decoded and filtered. The counters show that the right pass started no process, opened
// no registry key and wrote no state.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <string>

#include "adaptadores.h"
#include "adaptadores_falsos.h"
#include "config.h"
#include "enderecos_teste.h"
#include "estado.h"
#include "executor_falso.h"
#include "rede.h"
#include "registro_falso.h"

namespace {

using namespace tessora;

using teste::ipServicoIP;
using teste::v6;

// A dozen adapters as a busy machine has them: half with IPv6 and Windows' three site-local
// servers listed after the service's.
std::vector<adaptador> dozeCertos(bool direto) {
  std::vector<adaptador> lista;
  for (int i = 0; i < 12; ++i) {
    adaptador a;
    a.GUID = "{4D36E972-E325-11CE-BFC1-08002BE1" + std::to_string(1000 + i) + "}";
    a.Nome = "Conex\xC3\xA3o Ethernet " + std::to_string(i);
    a.DNS.push_back(direto ? ipServicoIP() : EnderecoIP::v4(127, 0, 0, 1));
    if (i % 2 == 0) {
      a.TemIPv6 = true;
      if (!direto) a.DNS.push_back(v6({0, 0, 0, 0, 0, 0, 0, 1}));
      for (uint16_t n = 1; n <= 3; ++n)
        a.DNS.push_back(v6({0xfec0, 0, 0, 0xffff, 0, 0, 0, n}));
    }
    lista.push_back(std::move(a));
  }
  return lista;
}

void passoCerto(benchmark::State& estado, bool direto) {
  const std::string pasta = "/tmp/tessora-bench-garantir-" + std::to_string(::getpid());
  const std::string arquivo = pasta + "/estado.json";
  teste::AdaptadoresFalsos adaptadores;
  teste::ExecutorFalso executor;
  teste::RegistroFalso registro;
  ArmazemEstado armazem([&] { return arquivo; });
  adaptadores.definir(dozeCertos(direto));
  DNSAdaptadores dns(adaptadores, executor, registro, armazem);
  const Modo modo = direto ? Modo::direto : Modo::local;

  bool ok = true;
  for (auto _ : estado) {
    ResultadoGarantir r = dns.GarantirDNS(modo, !direto);
    ok = ok && r.ok && r.alterados == 0;
    benchmark::DoNotOptimize(r);
  }
  estado.counters["ok"] = ok ? 1 : 0;
  estado.counters["processos"] = static_cast<double>(executor.chamadas().size());
  estado.counters["escritas_registro"] = registro.escritas();
  estado.counters["arquivo_estado"] = std::filesystem::exists(arquivo) ? 1 : 0;
  std::filesystem::remove_all(pasta);
}

void BM_GarantirDNS_DozeCertos_Local(benchmark::State& s) {
  passoCerto(s, false);
}
void BM_GarantirDNS_DozeCertos_Direto(benchmark::State& s) {
  passoCerto(s, true);
}
BENCHMARK(BM_GarantirDNS_DozeCertos_Local);
BENCHMARK(BM_GarantirDNS_DozeCertos_Direto);

// A dozen entries of Windows' chain, each with an IPv4 and an IPv6 unicast address and two DNS
// servers, plus the loopback that the filter drops.
class FonteDoze final : public FonteAdaptadores {
 public:
  FonteDoze() {
    for (int i = 0; i <= 12; ++i) {
      AdaptadorBruto b;
      b.AdapterName = "{4D36E972-E325-11CE-BFC1-08002BE1" + std::to_string(1000 + i) + "}";
      b.FriendlyName = u"Ethernet " + std::u16string(1, static_cast<char16_t>(u'A' + i));
      b.IfType = i == 12 ? ifTypeLoopback : 6;
      b.OperStatus = operStatusAtivo;
      b.unicast = {guardar(sockaddr4(192, 0, 2, static_cast<uint8_t>(i))), guardar(sockaddr6())};
      b.dnsServer = {guardar(sockaddr4(127, 0, 0, 1)), guardar(sockaddr6())};
      entradas_.push_back(std::move(b));
    }
  }
  uint32_t chamar(uint32_t&) override { return 0; }
  std::vector<AdaptadorBruto> entradas() override { return entradas_; }
  Erro erro(uint32_t) override { return Erro("nunca"); }

 private:
  static std::vector<uint8_t> sockaddr4(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    return {2, 0, 0, 0, a, b, c, d, 0, 0, 0, 0, 0, 0, 0, 0};
  }
  static std::vector<uint8_t> sockaddr6() {
    std::vector<uint8_t> s(28, 0);
    s[0] = 23;
    s[8] = 0xfe;
    s[9] = 0x80;
    s[23] = 1;
    return s;
  }
  EnderecoSocketBruto guardar(std::vector<uint8_t> bytes) {
    const auto& b = memoria_.emplace_back(std::move(bytes));
    return {b.data(), static_cast<int32_t>(b.size())};
  }
  std::deque<std::vector<uint8_t>> memoria_;
  std::vector<AdaptadorBruto> entradas_;
};

void BM_ListarAdaptadoresDe_Doze(benchmark::State& estado) {
  FonteDoze fonte;
  for (auto _ : estado) {
    auto lista = listarAdaptadoresDe(fonte);
    benchmark::DoNotOptimize(lista);
  }
}
BENCHMARK(BM_ListarAdaptadoresDe_Doze);

}  // namespace

BENCHMARK_MAIN();

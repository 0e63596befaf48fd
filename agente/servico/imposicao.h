// The enforcement objects of the service process: the adapters' DNS and the browser policies, one
// of each, shared by every pass (the loop's and a resume task's) and by the uninstall's restore,
// which is what lets the restore keep every later pass from changing anything.
#pragma once

#include <string>

#include "estado.h"
#include "plataforma.h"
#include "politicas.h"
#include "rede.h"
#include "servico.h"

namespace tessora {

/// The enforcement over the adapter list, netsh and the registry.
class ImposicaoAdaptadores final : public Imposicao {
 public:
  ImposicaoAdaptadores(ListaAdaptadores& adaptadores, ExecutorComandos& executor,
                       Registro& registro, ArmazemEstado& estado)
      : dns(adaptadores, executor, registro, estado), politicas(registro) {}

  ResultadoGarantir GarantirDNS(Modo modo, bool ipv6Local) override {
    return dns.GarantirDNS(modo, ipv6Local);
  }
  void AplicarPoliticas() override { politicas.AplicarPoliticas(); }
  std::optional<RedeLocal> redeLocal() override { return dns.redeLocal(); }
  std::vector<RestauroRegistro> RestaurarDNS() override { return dns.RestaurarDNS(); }
  void RemoverPoliticas() override { politicas.RemoverPoliticas(); }

  DNSAdaptadores dns;
  PoliticasNavegador politicas;
};

}  // namespace tessora

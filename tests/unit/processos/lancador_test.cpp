// The launcher's choice of role from the command line.
#include "lancador.h"

#include <gtest/gtest.h>

namespace tessora {
namespace {

TEST(Lancador, PalavraDeModoExataNoPrimeiroArgumento) {
  const struct Caso {
    std::vector<std::string> argumentos;
    Papel esperado;
  } casos[] = {
      {{"tessora.exe"}, Papel::painel},
      {{}, Papel::painel},  // not even a program name
      {{"tessora.exe", "servico"}, Papel::servico},
      {{"tessora.exe", "servico", "extra"}, Papel::servico},
      {{"tessora.exe", "bandeja"}, Papel::bandeja},
      {{"tessora.exe", "desinstalar"}, Papel::desinstalar},
      {{"tessora.exe", "Servico"}, Papel::painel},
      {{"tessora.exe", "SERVICO"}, Papel::painel},
      {{"tessora.exe", "servico "}, Papel::painel},
      {{"tessora.exe", "servic"}, Papel::painel},
      {{"tessora.exe", "servi\xC3\xA7o"}, Papel::painel},  // serviço
      {{"tessora.exe", "desinstala"}, Papel::painel},
      {{"tessora.exe", std::string("servico\0x", 9)}, Papel::painel},
      {{"tessora.exe", ""}, Papel::painel},
      {{"tessora.exe", "", "servico"}, Papel::painel},  // only the first argument counts
      {{"tessora.exe", "x", "desinstalar"}, Papel::painel},
      {{"servico"}, Papel::painel},  // the program name is no mode word
  };
  for (const auto& c : casos) {
    EXPECT_EQ(escolherPapel(c.argumentos), c.esperado)
        << (c.argumentos.size() > 1 ? c.argumentos[1] : "(none)");
  }
}

}  // namespace
}  // namespace tessora

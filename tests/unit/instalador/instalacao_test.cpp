// The setup's decisions about the installed service: its extra settings, and the stop before an
// update with the update marker, over a fake service and real files.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pasta_temporaria.h"
#include "servico_instalado.h"
#include "servico_instalado_falso.h"
#include "sistema.h"

namespace tessora::instalacao {
namespace {

using teste::ServicoInstaladoFalso;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

TEST(ConfigurarExtras, InicioComumERecuperacaoTambemEmParadasComErro) {
  ServicoInstaladoFalso servico;
  EXPECT_THAT(configurarExtras(servico), IsEmpty());
  EXPECT_THAT(servico.chamadas,
              ElementsAre(std::string("descricao ") + descricaoServico, "atrasado 0",
                          "recuperacao 86400 5000 10000 30000", "sem-queda 1"));
}

TEST(ConfigurarExtras, CadaRecusaEUmAvisoEORestoAindaEGravado) {
  const struct Caso {
    std::string recusado;
    std::string aviso;
  } casos[] = {
      {"descricao", "a descrição do serviço não foi gravada (87: Parâmetro incorreto.)"},
      {"atrasado", "o início automático comum não foi gravado (87: Parâmetro incorreto.)"},
      {"recuperacao", "as ações de recuperação não foram gravadas (87: Parâmetro incorreto.)"},
      {"sem-queda", "a recuperação em paradas com erro não foi gravada (87: Parâmetro incorreto.)"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.recusado);
    ServicoInstaladoFalso servico;
    servico.errosConfig[c.recusado] = "87: Parâmetro incorreto.";
    EXPECT_THAT(configurarExtras(servico), ElementsAre(c.aviso));
    EXPECT_EQ(servico.chamadas.size(), 4u);
    EXPECT_THAT(servico.chamadas, Contains("sem-queda 1"));
    EXPECT_THAT(servico.chamadas, Contains("atrasado 0"));
  }
}

TEST(PararParaAtualizar, OMarcadorSoFicaQuandoAParadaAconteceu) {
  const struct Caso {
    const char* nome;
    uint32_t estado;
    std::string erroEstado;
    Parada parada;
    std::string erroParada;
    std::string erroEspera;
    bool marcadorNaParada;  // the marker exists when the control arrives
    bool marcadorDepois;    // left for the stopping service to delete
    std::vector<std::string> chamadas;
    std::string erro;  // empty: success
  } casos[] = {
      {"rodando",
       estadoRodando,
       "",
       Parada::pedida,
       "",
       "",
       true,
       true,
       {"estado", "parar", "esperar"},
       ""},
      {"parou entre a consulta e o controle",
       estadoRodando,
       "",
       Parada::naoAtivo,
       "",
       "",
       true,
       false,
       {"estado", "parar", "esperar"},
       ""},
      {"controle recusado",
       estadoRodando,
       "",
       Parada::pedida,
       "5: Acesso negado.",
       "",
       true,
       false,
       {"estado", "parar"},
       "não consegui parar o serviço Tessora (5: Acesso negado.)"},
      {"ainda iniciando",
       estadoIniciando,
       "",
       Parada::pedida,
       "1061: O serviço não aceita.",
       "",
       true,
       false,
       {"estado", "parar"},
       "não consegui parar o serviço Tessora (1061: O serviço não aceita.)"},
      {"não parou a tempo",
       estadoRodando,
       "",
       Parada::pedida,
       "",
       "estado 3",
       true,
       true,
       {"estado", "parar", "esperar"},
       "o serviço Tessora não parou a tempo (estado 3)"},
      {"parado", estadoParado, "", Parada::pedida, "", "", false, false, {"estado"}, ""},
      {"já parando",
       estadoParando,
       "",
       Parada::pedida,
       "",
       "",
       false,
       false,
       {"estado", "esperar"},
       ""},
      {"consulta falhou",
       estadoRodando,
       "6: Identificador inválido.",
       Parada::pedida,
       "",
       "",
       false,
       false,
       {"estado"},
       "não consegui consultar o serviço Tessora (6: Identificador inválido.)"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    teste::PastaTemporaria pasta;
    const std::string marcador = pasta.em("atualizando.flag");
    ServicoInstaladoFalso servico;
    servico.estadoAtual = c.estado;
    servico.erroEstado = c.erroEstado;
    servico.parada = c.parada;
    servico.erroParada = c.erroParada;
    servico.erroEspera = c.erroEspera;
    bool naParada = false;
    servico.aoParar = [&] { naParada = arquivoExiste(marcador); };

    std::vector<std::string> avisos;
    const Erro erro = pararParaAtualizar(servico, marcador, avisos);
    EXPECT_EQ(erro.texto(), c.erro);
    EXPECT_EQ(erro.ok(), c.erro.empty());
    EXPECT_EQ(naParada, c.marcadorNaParada);
    EXPECT_EQ(arquivoExiste(marcador), c.marcadorDepois);
    EXPECT_EQ(servico.chamadas, c.chamadas);
    EXPECT_THAT(avisos, IsEmpty());
  }
}

TEST(PararParaAtualizar, SemComoCriarOMarcadorAParadaSegueComAviso) {
  teste::PastaTemporaria pasta;
  const std::string marcador = pasta.em("não existe/atualizando.flag");
  ServicoInstaladoFalso servico;
  std::vector<std::string> avisos;
  EXPECT_TRUE(pararParaAtualizar(servico, marcador, avisos).ok());
  EXPECT_THAT(servico.chamadas, ElementsAre("estado", "parar", "esperar"));
  EXPECT_THAT(avisos, ElementsAre(HasSubstr("não consegui criar")));
}

}  // namespace
}  // namespace tessora::instalacao

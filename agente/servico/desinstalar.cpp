// The uninstall: the PIN checked by the online service, then everything the agent did to the
// computer put back, and the removal of the service and its folders handed to a detached command.
#include <tuple>

#include "config.h"
#include "log.h"
#include "pastas.h"
#include "remocao.h"
#include "servico.h"
#include "texto.h"

namespace tessora {

namespace {

// The server answers 410 when this computer's uninstall was already accepted (a retry after a
// removal command that could not start, for instance): the PIN needs no second check.
constexpr int statusJaDesinstalado = 410;

// cmd.exe reads these as its own even inside the command's double quotes (the quote, the variable
// signs) or could end the quoted text early; the rest are refused too, so that a folder path can
// never be more than one quoted argument of rd. Control characters would end the command line.
constexpr std::string_view caracteresDoCmd = "\"%!&|<>^";
// Not part of any folder name: wildcards, and a colon after the drive (alternate data streams).
constexpr std::string_view caracteresInvalidos = "*?:";

bool temControle(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return true;
  }
  return false;
}

// A path as the log shows it: one line, valid UTF-8.
std::string paraLog(std::string_view caminho) {
  std::string texto = corrigirUTF8(caminho);
  for (char& c : texto) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  }
  return texto;
}

bool letraDeUnidade(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Whether `pasta` is `outra` or holds it (both cleaned), letter case ignored.
bool contem(std::string_view pasta, std::string_view outra) {
  if (outra.size() < pasta.size()) return false;
  if (outra.size() > pasta.size() && outra[pasta.size()] != '\\') return false;
  return iguaisSemCaixa(outra.substr(0, pasta.size()), pasta);
}

}  // namespace

void removerRegistros(Registro& registro) {
  if (auto run = registro.abrirChave(std::string(chaveExecutar), acessoDefinirValor); run.ok()) {
    std::ignore = run.valor()->apagarValor(std::string(valorBandeja));  // missing: nothing to do
  }
  std::ignore = registro.apagarChave(std::string(chaveDesinstalacao));
}

Resultado<std::string> pastaParaApagar(std::string_view caminho,
                                       const std::vector<std::string>& protegidas) {
  if (caminho.empty()) return Erro("caminho vazio");
  if (caminho.find_first_of(caracteresDoCmd) != std::string_view::npos || temControle(caminho))
    return Erro("caractere que o cmd.exe interpretaria");
  if (caminho.size() >= 2 && (caminho[0] == '\\' || caminho[0] == '/') &&
      (caminho[1] == '\\' || caminho[1] == '/'))
    return Erro("caminho de rede ou de dispositivo");
  if (caminho.size() < 3 || !letraDeUnidade(caminho[0]) || caminho[1] != ':' ||
      (caminho[2] != '\\' && caminho[2] != '/'))
    return Erro("caminho relativo");
  if (caminho.substr(2).find_first_of(caracteresInvalidos) != std::string_view::npos)
    return Erro("caractere que não cabe num nome de pasta");

  std::string limpo = juntarCaminhoWindows("", caminho);
  if (limpo.size() <= 3) return Erro("raiz de unidade");
  // Windows drops dots and spaces at the end of a name: "C:\Windows." is C:\Windows.
  for (size_t i = 3; i <= limpo.size(); ++i) {
    if ((i == limpo.size() || limpo[i] == '\\') && (limpo[i - 1] == '.' || limpo[i - 1] == ' '))
      return Erro("nome de pasta terminado em ponto ou espaço");
  }
  for (const std::string& p : protegidas) {
    if (p.empty()) continue;
    if (contem(limpo, juntarCaminhoWindows("", p))) return Erro("pasta do Windows");
  }
  return limpo;
}

ComandoRemocao comandoRemocao(std::string_view servico, std::string_view pastaPrograma,
                              std::string_view pastaDados,
                              const std::vector<std::string>& protegidas) {
  ComandoRemocao c;
  c.linha = "cmd.exe /c \"ping -n 3 127.0.0.1 >nul & sc.exe stop ";
  c.linha += servico;
  c.linha += " & ping -n 4 127.0.0.1 >nul & taskkill /f /im ";
  c.linha += nomeExecutavel;
  c.linha += " & sc.exe delete ";
  c.linha += servico;
  for (std::string_view pasta : {pastaPrograma, pastaDados}) {
    Resultado<std::string> limpa = pastaParaApagar(pasta, protegidas);
    if (!limpa.ok()) {
      c.avisos.push_back("remoção agendada sem apagar \"" + paraLog(pasta) +
                         "\": " + limpa.erro().texto());
      continue;
    }
    c.linha += " & rd /s /q \"" + limpa.valor() + "\"";
  }
  c.linha += "\"";
  return c;
}

void servico::agendarRemocaoArquivos() {
  SistemaRemocao& sistema = d_.remocao;
  const ComandoRemocao comando = comandoRemocao(nomeServico, sistema.pastaPrograma(),
                                                sistema.pastaDados(), sistema.pastasProtegidas());
  for (const std::string& aviso : comando.avisos)
    logar(aviso);
  if (Erro erro = sistema.iniciarDesanexado("cmd.exe", comando.linha); !erro.ok()) {
    logar("remoção agendada falhou: " + erro.texto());
  }
}

Erro servico::desinstalar(const std::string& pin) {
  const Estado estado = d_.estado.LerEstado();
  if (estado.Vinculado()) {
    Erro erro = d_.api.apiDesinstalar(estado.Token, std::string(aparar(pin)));
    if (!erro.ok()) {
      const erroAPI* api = erro.comoErroAPI();
      if (api == nullptr || api->Status != statusJaDesinstalado) return erro;
    }
  }

  desinstalando = true;
  logar("desinstalando a pedido do usuário (PIN conferido)");
  // The same objects that run the passes: from here on no pass changes an adapter or a policy.
  for (const RestauroRegistro& r : d_.imposicao.RestaurarDNS()) {
    logar("adaptador ausente restaurado pelo registro: " + r.GUID + " (" +
          (r.servidores.empty() ? std::string("DHCP") : r.servidores) + ")");
  }
  d_.imposicao.RemoverPoliticas();
  d_.remocao.removerRegistros();
  std::ignore = d_.remocao.desativarServico(nomeServico);  // the removal command deletes it anyway
  agendarRemocaoArquivos();
  return Erro();
}

}  // namespace tessora

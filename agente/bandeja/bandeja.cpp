#include "bandeja.h"

#include <cstdint>
#include <exception>
#include <sstream>
#include <utility>

#include "config.h"
#include "icones_bandeja.h"
#include "json.h"
#include "texto.h"

#ifndef TESSORA_BANDEJA_PERIODO_MS
#define TESSORA_BANDEJA_PERIODO_MS 20000
#endif

namespace tessora {

namespace {

// Sets the field from every member whose name matches it, in the order they come, as a lenient
// decoder does; a member of another JSON type leaves the field as it was.
void lerCampo(const DocumentoJSON& objeto, std::string_view nome, bool& campo) {
  for (auto it = objeto.begin(); it != objeto.end(); ++it) {
    if ((it.key() == nome || iguaisSemCaixa(it.key(), nome)) && it.value().is_boolean()) {
      campo = it.value().get<bool>();
    }
  }
}

}  // namespace

std::string_view iconeNormal() {
  return bytesIconeNormal;
}
std::string_view iconeAlerta() {
  return bytesIconeAlerta;
}

StatusBandeja lerStatusBandeja(std::string_view corpo) {
  StatusBandeja s;
  // A byte-order mark is not JSON; the parser would skip it.
  if (corpo.substr(0, 3) == "\xEF\xBB\xBF") return s;
  // The stream reads the first value and stops after it, so trailing text is not an error.
  std::istringstream entrada{std::string(corpo)};
  DocumentoJSON doc;
  try {
    entrada >> doc;
  } catch (const DocumentoJSON::exception&) {
    return s;
  }
  if (!doc.is_object()) return s;
  // nlohmann's object keeps one member per exact name (the last), which is what a lenient decoder
  // would end with for exact duplicates too.
  lerCampo(doc, "vinculado", s.Vinculado);
  lerCampo(doc, "protegido", s.Protegido);
  return s;
}

EstadoBandeja escolherEstadoBandeja(const std::optional<std::string>& corpo) {
  if (!corpo) return EstadoBandeja::naoResponde;
  const StatusBandeja s = lerStatusBandeja(*corpo);
  if (!s.Vinculado) return EstadoBandeja::naoVinculado;
  if (s.Protegido) return EstadoBandeja::protegido;
  return EstadoBandeja::verificando;
}

AparenciaBandeja aparenciaBandeja(EstadoBandeja estado) {
  switch (estado) {
    case EstadoBandeja::naoResponde:
      return {IconeBandeja::alerta, "Tessora — a proteção não está respondendo",
              "A proteção não está respondendo"};
    case EstadoBandeja::naoVinculado:
      return {IconeBandeja::alerta, "Tessora — falta vincular à sua conta",
              "Bloqueio ativo, falta vincular à conta"};
    case EstadoBandeja::protegido:
      return {IconeBandeja::normal, "Tessora — protegido", "Protegido"};
    case EstadoBandeja::verificando:
      break;
  }
  return {IconeBandeja::alerta, "Tessora — verificando a conexão", "Verificando a conexão…"};
}

std::string_view bytesIcone(IconeBandeja icone) {
  return icone == IconeBandeja::normal ? iconeNormal() : iconeAlerta();
}

namespace {

uint32_t lerU16(std::string_view b, size_t i) {
  return static_cast<uint32_t>(static_cast<unsigned char>(b[i])) |
         static_cast<uint32_t>(static_cast<unsigned char>(b[i + 1])) << 8;
}
uint32_t lerU32(std::string_view b, size_t i) {
  return lerU16(b, i) | lerU16(b, i + 2) << 16;
}

}  // namespace

std::optional<ImagemICO> imagemParaLado(std::string_view ico, unsigned lado) {
  // ICONDIR: reserved 0, type 1 (icon), count; then 16-byte entries: width (0 = 256), height,
  // colours, reserved, planes, bit count, size of the image, offset of the image.
  if (ico.size() < 6 || lerU16(ico, 0) != 0 || lerU16(ico, 2) != 1) return std::nullopt;
  const size_t n = lerU16(ico, 4);
  if (ico.size() < 6 + 16 * n) return std::nullopt;
  std::optional<ImagemICO> escolhida;
  for (size_t i = 0; i < n; ++i) {
    const size_t e = 6 + 16 * i;
    const unsigned l =
        static_cast<unsigned char>(ico[e]) == 0 ? 256u : static_cast<unsigned char>(ico[e]);
    const ImagemICO img{l, lerU32(ico, e + 12), lerU32(ico, e + 8)};
    if (img.tamanho == 0 || img.inicio > ico.size() || img.tamanho > ico.size() - img.inicio) {
      continue;
    }
    // Better: the exact side; else a larger one closer to it; else, while all are smaller, the
    // largest.
    const bool melhor =
        !escolhida || (escolhida->lado != lado &&
                       (l == lado || (escolhida->lado > lado ? l > lado && l < escolhida->lado
                                                             : l > escolhida->lado)));
    if (melhor) escolhida = img;
  }
  return escolhida;
}

std::chrono::milliseconds periodoBandeja() {
  return std::chrono::milliseconds(TESSORA_BANDEJA_PERIODO_MS);
}

void FilaCliques::adicionar(ItemBandeja item) {
  {
    std::lock_guard t(mu_);
    if (cliques_.size() >= cliquesGuardados) return;
    cliques_.push_back(item);
  }
  cv_.notify_one();
}

std::optional<ItemBandeja> FilaCliques::esperar(std::chrono::steady_clock::time_point prazo) {
  std::unique_lock t(mu_);
  if (!cv_.wait_until(t, prazo, [this] { return !cliques_.empty(); })) return std::nullopt;
  const ItemBandeja item = cliques_.front();
  cliques_.pop_front();
  return item;
}

Bandeja::Bandeja(FacilidadeBandeja& facilidade, FabricaCliente fabricaCliente, Abridor abrir,
                 Relogio& relogio, std::chrono::milliseconds periodo)
    : facilidade_(facilidade),
      fabricaCliente_(std::move(fabricaCliente)),
      abrir_(std::move(abrir)),
      relogio_(relogio),
      periodo_(periodo) {}

void Bandeja::prontoBandeja() {
  facilidade_.definirIcone(iconeNormal());
  facilidade_.definirDica(dicaInicial);
  itemStatus_ = facilidade_.adicionarItem(tituloInicial, "");
  if (itemStatus_) facilidade_.desativarItem(*itemStatus_);
  facilidade_.adicionarSeparador();
  itemPainel_ = facilidade_.adicionarItem(tituloPainel, dicaPainel);
  itemConta_ = facilidade_.adicionarItem(tituloConta, dicaConta);
  facilidade_.adicionarSeparador();
  itemDesinstalar_ = facilidade_.adicionarItem(tituloDesinstalar, dicaDesinstalar);
  cliente_ = fabricaCliente_();
  atualizarBandeja();
}

void Bandeja::atualizarBandeja() {
  std::optional<std::string> corpo;
  if (cliente_) corpo = cliente_->obterStatus();
  const AparenciaBandeja a = aparenciaBandeja(escolherEstadoBandeja(corpo));
  facilidade_.definirIcone(bytesIcone(a.icone));
  facilidade_.definirDica(a.dica);
  if (itemStatus_) facilidade_.definirTituloItem(*itemStatus_, a.titulo);
}

void Bandeja::iniciarTimer() {
  proximoTique_ = relogio_.agoraMonotonico() + periodo_;
}

void Bandeja::passoMenu() {
  const std::optional<ItemBandeja> clique = facilidade_.esperarClique(proximoTique_);
  if (clique) {
    if (*clique == itemPainel_) {
      abrir_(std::string(urlPainel));
    } else if (*clique == itemConta_) {
      abrir_(std::string(urlConta));
    } else if (*clique == itemDesinstalar_) {
      abrir_(std::string(urlPainelDesinstalar));
    }
    // The status item is disabled; a click on it, had one come, does nothing.
    return;
  }
  if (relogio_.agoraMonotonico() < proximoTique_) return;
  atualizarBandeja();
  // A ticker keeps its rhythm: the next tick is one period after this one, not after the poll.
  // Ticks missed while a poll ran long are skipped, not run back to back.
  proximoTique_ += periodo_;
  const auto agora = relogio_.agoraMonotonico();
  while (proximoTique_ <= agora)
    proximoTique_ += periodo_;
}

void Bandeja::menuBandeja() {
  iniciarTimer();
  for (;;) {
    try {
      passoMenu();
    } catch (const std::exception&) {
      // Nothing to log to (only the service logs). A pause keeps a fault that repeats from
      // spinning; the next event is handled as usual.
      relogio_.dormir(std::chrono::seconds(1));
    }
  }
}

}  // namespace tessora

#include "cache_dns.h"

#include <algorithm>

#include "mensagem_dns.h"
#include "texto.h"

namespace tessora {

cacheDNS::cacheDNS(Relogio& relogio) : relogio_(relogio) {}

std::unique_ptr<cacheDNS> novoCache(Relogio& relogio) {
  return std::make_unique<cacheDNS>(relogio);
}

namespace {

// Writes the key of q into k (reusing its storage); false when q has no usable question.
//
// Only the name's letters are lowered. QTYPE and QCLASS are kept as they are, or a query for one
// record type could be answered with the records of another (65 and 97 differ only in a bit that
// lowering sets); and bytes that are not well-formed UTF-8 are kept as they are too, or names that
// differ only in such bytes would share an entry.
bool chaveEm(std::string_view q, std::string& k) {
  k.clear();
  const std::optional<size_t> e = fimPergunta(q);
  if (!e) return false;
  const size_t fimNome = *e - 4;
  const std::string_view nome = q.substr(tamanhoCabecalhoDNS, fimNome - tamanhoCabecalhoDNS);
  const bool ascii =
      std::all_of(nome.begin(), nome.end(), [](char c) { return static_cast<uint8_t>(c) < 0x80; });
  if (ascii) {
    k.assign(nome);
    for (char& c : k) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 0x20);
    }
  } else {
    // A name with bytes above 0x7F is read as UTF-8 text and lowered character by character.
    for (size_t i = 0; i < nome.size();) {
      const Runa r = decodificarRuna(nome, i);
      if (r.cp == runaInvalida && r.tamanho == 1) {
        k += nome[i];
      } else {
        anexarUTF8(k, minusculaSimples(r.cp));
      }
      i += r.tamanho;
    }
  }
  k.append(q.substr(fimNome, 4));
  return true;
}

}  // namespace

std::string chave(std::string_view q) {
  std::string k;
  chaveEm(q, k);
  return k;
}

std::optional<std::string> cacheDNS::pegar(std::string_view q) {
  // Every query is looked up: its key is built in storage kept by the thread, not allocated.
  thread_local std::string k;
  if (!chaveEm(q, k)) return std::nullopt;
  const auto agora = relogio_.agoraMonotonico();
  std::string resp;
  {
    std::lock_guard trava(mu);
    auto it = itens.find(k);
    if (it == itens.end() || agora > it->second.expira) return std::nullopt;
    resp = it->second.resp;
  }
  resp[0] = q[0];
  resp[1] = q[1];
  return resp;
}

void cacheDNS::guardar(std::string_view q, std::string_view r) {
  std::string k = chave(q);
  int64_t t = menorTTL(r);
  if (k.empty() || t <= 0) return;
  t = std::min(t, ttlMaximoCache);
  itemCache item{std::string(r), relogio_.agoraMonotonico() + std::chrono::seconds(t)};
  std::lock_guard trava(mu);
  if (static_cast<int64_t>(itens.size()) >= max) despejarUma();
  itens.insert_or_assign(std::move(k), std::move(item));
}

// Any entry may go. Not the first in iteration order: in this map that is mostly the entry
// stored last, so a full cache would drop each new answer at the next store and keep only old,
// expired ones. The first entry of a bucket drawn at random spreads the evictions over all.
void cacheDNS::despejarUma() {
  if (itens.empty()) return;
  // xorshift64: cheap, and plenty for spreading evictions.
  sorteio_ ^= sorteio_ << 13;
  sorteio_ ^= sorteio_ >> 7;
  sorteio_ ^= sorteio_ << 17;
  const size_t baldes = itens.bucket_count();
  for (size_t b = sorteio_ % baldes;; b = (b + 1) % baldes) {
    auto it = itens.begin(b);
    if (it != itens.end(b)) {
      itens.erase(itens.find(it->first));
      return;
    }
  }
}

size_t cacheDNS::tamanho() const {
  std::lock_guard trava(mu);
  return itens.size();
}

}  // namespace tessora

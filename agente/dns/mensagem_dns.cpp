#include "mensagem_dns.h"

namespace tessora {

namespace {

void zerarContagens(std::string& m, size_t primeira) {
  for (size_t i = primeira; i < tamanhoCabecalhoDNS; ++i)
    m[i] = 0;
}

}  // namespace

std::optional<size_t> fimPergunta(std::string_view m) {
  if (m.size() < tamanhoCabecalhoDNS || (byteEm(m, 4) == 0 && byteEm(m, 5) == 0)) {
    return std::nullopt;
  }
  size_t pos = tamanhoCabecalhoDNS;
  for (;;) {
    if (pos >= m.size()) return std::nullopt;
    const uint8_t b = byteEm(m, pos);
    if (b == 0) break;
    if (b >= 64) return std::nullopt;  // compression pointers and the other label forms
    pos += size_t{b} + 1;
  }
  const size_t fim = pos + 1 + 4;
  if (fim > m.size()) return std::nullopt;
  return fim;
}

FimNome pularNome(std::string_view m, size_t pos) {
  for (;;) {
    if (pos >= m.size()) return {0, false};
    const uint8_t b = byteEm(m, pos);
    if (b == 0) return {pos + 1, true};
    if (b >= 192) return {pos + 2, true};
    pos += size_t{b} + 1;
  }
}

int64_t menorTTL(std::string_view m) {
  if (m.size() < tamanhoCabecalhoDNS || (byteEm(m, 3) & 0x0F) != 0) return 0;
  const uint16_t ancount = u16Em(m, 6);
  if (ancount == 0) return 0;
  const std::optional<size_t> inicio = fimPergunta(m);
  if (!inicio) return 0;
  size_t pos = *inicio;
  int64_t menor = -1;
  for (uint16_t i = 0; i < ancount; ++i) {
    const FimNome f = pularNome(m, pos);
    if (!f.ok) return 0;
    pos = f.pos;
    if (pos + 10 > m.size()) return 0;
    const int64_t ttl = u32Em(m, pos + 4);
    if (menor < 0 || ttl < menor) menor = ttl;
    pos += 10 + size_t{u16Em(m, pos + 8)};
  }
  return menor;
}

std::string servfail(std::string_view q) {
  const size_t n = fimPergunta(q).value_or(tamanhoCabecalhoDNS);
  std::string r(q.substr(0, n));
  r[2] = static_cast<char>((byteEm(q, 2) & 0x79) | 0x80);
  r[3] = static_cast<char>(0x82);
  zerarContagens(r, n == tamanhoCabecalhoDNS ? 4 : 6);
  return r;
}

std::string nxdomain(std::string_view q) {
  std::string r = servfail(q);
  r[3] = static_cast<char>(0x83);
  return r;
}

std::optional<std::string> nomePergunta(std::string_view m) {
  if (!fimPergunta(m)) return std::nullopt;  // also rules out compression in the name
  std::string nome;
  for (size_t pos = tamanhoCabecalhoDNS; byteEm(m, pos) != 0;) {
    const size_t n = byteEm(m, pos);
    if (!nome.empty()) nome += '.';
    for (size_t i = 1; i <= n; ++i) {
      const char c = m[pos + i];
      nome += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    pos += n + 1;
  }
  return nome;
}

void LeitorQuadros::receber(std::string_view bytes) {
  if (ini_ == buf_.size()) {
    buf_.clear();
    ini_ = 0;
  }
  buf_.append(bytes);
}

std::optional<std::string> LeitorQuadros::proximo() {
  const size_t tem = buf_.size() - ini_;
  if (tem < 2) return std::nullopt;
  const size_t l = size_t{byteEm(buf_, ini_)} << 8 | byteEm(buf_, ini_ + 1);
  if (tem < 2 + l) return std::nullopt;
  std::string m = buf_.substr(ini_ + 2, l);
  ini_ += 2 + l;
  // Keep the buffer from growing with a long pipelined stream: drop what was taken once it is
  // the larger part.
  if (ini_ == buf_.size()) {
    buf_.clear();
    ini_ = 0;
  } else if (ini_ > buf_.size() / 2) {
    buf_.erase(0, ini_);
    ini_ = 0;
  }
  return m;
}

std::optional<std::string> enquadrar(std::string_view mensagem) {
  if (mensagem.size() > 65535) return std::nullopt;
  std::string q;
  q.reserve(2 + mensagem.size());
  q.push_back(static_cast<char>(mensagem.size() >> 8));
  q.push_back(static_cast<char>(mensagem.size() & 0xFF));
  q.append(mensagem);
  return q;
}

}  // namespace tessora

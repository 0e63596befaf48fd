// Builders of DNS messages for the tests, field by field (RFC 1035 section 4.1), so that each
// case shows what it sends instead of a hex blob.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tessora::teste {

inline std::string u16(uint16_t v) {
  return {static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)};
}

inline std::string u32(uint32_t v) {
  return u16(static_cast<uint16_t>(v >> 16)) + u16(static_cast<uint16_t>(v & 0xFFFF));
}

/// The 12-byte header.
struct Cabecalho {
  uint16_t id = 0x1234;
  uint8_t b2 = 0x01;  // QR, Opcode, AA, TC, RD: a plain query with recursion desired
  uint8_t b3 = 0x00;  // RA, Z (AD, CD), RCODE
  uint16_t qd = 1, an = 0, ns = 0, ar = 0;

  std::string bytes() const {
    return u16(id) + std::string{static_cast<char>(b2), static_cast<char>(b3)} + u16(qd) + u16(an) +
           u16(ns) + u16(ar);
  }
};

/// A name in wire form: "www.exemplo.com" gives 3 "www" 7 "exemplo" 3 "com" 0.
inline std::string nome(std::string_view pontilhado) {
  std::string r;
  while (!pontilhado.empty()) {
    const size_t ponto = pontilhado.find('.');
    const std::string_view rotulo = pontilhado.substr(0, ponto);
    r += static_cast<char>(rotulo.size());
    r += rotulo;
    pontilhado = ponto == std::string_view::npos ? "" : pontilhado.substr(ponto + 1);
  }
  return r + '\0';
}

inline constexpr uint16_t tipoA = 1;
inline constexpr uint16_t classeIN = 1;
/// A compression pointer to offset 12, where the first question's name starts.
inline const std::string ponteiroPergunta = "\xC0\x0C";

/// A question: the name in wire form, QTYPE, QCLASS.
inline std::string pergunta(std::string_view n, uint16_t tipo = tipoA, uint16_t classe = classeIN) {
  return nome(n) + u16(tipo) + u16(classe);
}

/// An A record: owner (wire form), TYPE A, CLASS IN, TTL, RDLENGTH 4, the address 192.0.2.1.
inline std::string registroA(std::string_view dono, uint32_t ttl) {
  return std::string(dono) + u16(tipoA) + u16(classeIN) + u32(ttl) + u16(4) +
         std::string("\xC0\x00\x02\x01", 4);
}

/// Any record: owner (wire form), TYPE, CLASS, TTL 60, RDLENGTH and the data as given.
inline std::string registro(std::string_view dono, uint16_t tipo, std::string_view dados,
                            uint16_t classe = classeIN) {
  return std::string(dono) + u16(tipo) + u16(classe) + u32(60) +
         u16(static_cast<uint16_t>(dados.size())) + std::string(dados);
}

/// The 4 bytes of an IPv4 address.
inline std::string bytesV4(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  return {static_cast<char>(a), static_cast<char>(b), static_cast<char>(c), static_cast<char>(d)};
}

/// An EDNS OPT record: root owner, TYPE 41, UDP size 1232, extended RCODE and flags 0, no data.
inline std::string registroOPT() {
  return std::string(1, '\0') + u16(41) + u16(1232) + u32(0) + u16(0);
}

/// A query for one name.
inline std::string consulta(uint16_t id, std::string_view n, uint16_t tipo = tipoA) {
  Cabecalho c;
  c.id = id;
  return c.bytes() + pergunta(n, tipo);
}

/// An answer for one name: one A record per TTL, each owned by a pointer to the question.
inline std::string resposta(uint16_t id, std::string_view n, const std::vector<uint32_t>& ttls,
                            uint8_t rcode = 0) {
  Cabecalho c;
  c.id = id;
  c.b2 = 0x81;  // QR, RD
  c.b3 = static_cast<uint8_t>(0x80 | rcode);
  c.an = static_cast<uint16_t>(ttls.size());
  std::string r = c.bytes() + pergunta(n);
  for (uint32_t t : ttls)
    r += registroA(ponteiroPergunta, t);
  return r;
}

/// The answer a server gives to the query `q` (whose question is plain): q's header and question,
/// QR and RA set, then `registros` (`an` of them) as the answer section. `b2` adds flags to byte 2
/// (0x02: truncated).
inline std::string respostaPara(std::string_view q, const std::string& registros = "",
                                uint16_t an = 0, uint8_t b2 = 0) {
  size_t fim = 12;
  while (static_cast<uint8_t>(q[fim]) != 0)
    fim += size_t{static_cast<uint8_t>(q[fim])} + 1;
  std::string r(q.substr(0, fim + 1 + 4));
  r[2] = static_cast<char>(r[2] | 0x80 | b2);
  r[3] = static_cast<char>(0x80);
  r.replace(4, 8, u16(1) + u16(an) + u16(0) + u16(0));
  return r + registros;
}

/// The identifier of a message.
inline uint16_t idDe(std::string_view m) {
  return static_cast<uint16_t>(static_cast<uint8_t>(m[0]) << 8 | static_cast<uint8_t>(m[1]));
}

}  // namespace tessora::teste

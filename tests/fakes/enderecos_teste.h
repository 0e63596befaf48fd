// Addresses for tests, written the way people read them.
#pragma once

#include <array>
#include <cstdint>

#include "config.h"
#include "plataforma.h"

namespace tessora::teste {

inline EnderecoIP v4(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  return EnderecoIP::v4(a, b, c, d);
}

/// An IPv6 address from its eight 16-bit groups.
inline EnderecoIP v6(std::array<uint16_t, 8> grupos) {
  EnderecoIP e;
  for (size_t i = 0; i < 8; ++i) {
    e.bytes[2 * i] = static_cast<uint8_t>(grupos[i] >> 8);
    e.bytes[2 * i + 1] = static_cast<uint8_t>(grupos[i]);
  }
  e.tamanho = 16;
  return e;
}

/// The build's ipServico as an address.
inline EnderecoIP ipServicoIP() {
  EnderecoIP e;
  e.tamanho = 4;
  size_t i = 0;
  for (char c : ipServico) {
    if (c == '.') {
      ++i;
    } else {
      e.bytes[i] = static_cast<uint8_t>(e.bytes[i] * 10 + (c - '0'));
    }
  }
  return e;
}

}  // namespace tessora::teste

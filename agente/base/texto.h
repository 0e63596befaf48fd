// Text helpers: UTF-8 decoding with replacement, Unicode case mapping, trimming.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tessora {

/// The code point U+FFFD, which stands for bytes that are not well-formed UTF-8.
inline constexpr char32_t runaInvalida = 0xFFFD;

/// One decoded character: its code point and the number of bytes it took. A byte that does not
/// start a well-formed sequence (overlong forms, surrogates and values past U+10FFFF included)
/// decodes as U+FFFD of length 1.
struct Runa {
  char32_t cp;
  size_t tamanho;
};

/// Decodes the character at `pos` (which must be inside `s`).
Runa decodificarRuna(std::string_view s, size_t pos);
/// Appends a code point in UTF-8.
void anexarUTF8(std::string& saida, char32_t cp);
/// The text with every byte that is not part of a well-formed sequence replaced by U+FFFD.
std::string corrigirUTF8(std::string_view s);

/// The Unicode simple lowercase mapping of a code point.
char32_t minusculaSimples(char32_t cp);
/// The Unicode simple uppercase mapping of a code point.
char32_t maiusculaSimples(char32_t cp);
/// Whether two names are the same when letter case is ignored (ASCII letters by their case, other
/// characters by their simple case mappings).
bool iguaisSemCaixa(std::string_view a, std::string_view b);

/// The text without leading and trailing Unicode white space.
std::string_view aparar(std::string_view s);

/// A DNS name as names are compared: ASCII letters lowered (other bytes kept as they are), one
/// final dot dropped.
std::string nomeNormalizado(std::string_view nome);

/// UTF-8 to UTF-16 (code units as char16_t); ill-formed bytes become U+FFFD.
std::u16string utf16DeUtf8(std::string_view s);
/// UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
std::string utf8DeUtf16(std::u16string_view s);

}  // namespace tessora

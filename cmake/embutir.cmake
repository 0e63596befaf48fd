# Writes a C++ source that holds files' bytes as std::string_views of the tessora namespace.
#   cmake -DSAIDA=out.cpp -DCABECALHO=header.h -DQUANTOS=2 -DNOME_0=name -DARQUIVO_0=path
#         -DNOME_1=... -DARQUIVO_1=... -P embutir.cmake
# Each array carries one NUL after the bytes (so that an empty file still makes an array); the
# view does not include it.
cmake_minimum_required(VERSION 3.25)

set(texto "// Made by cmake/embutir.cmake at build time from the files named below; not edited by hand.\n")
string(APPEND texto "#include \"${CABECALHO}\"\n\nnamespace tessora {\n\nnamespace {\n\n")
set(vistas "")
math(EXPR ultimo "${QUANTOS} - 1")
foreach(i RANGE ${ultimo})
  set(nome "${NOME_${i}}")
  set(arquivo "${ARQUIVO_${i}}")
  file(SIZE "${arquivo}" tamanho)
  file(READ "${arquivo}" hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  # A line break every 32 bytes keeps the generated file readable in an editor.
  string(REPEAT "0x..," 32 linha)
  string(REGEX REPLACE "(${linha})" "\\1\n" bytes "${bytes}")
  string(APPEND texto "// ${arquivo}\nconst unsigned char dados${i}[] = {\n${bytes}0x00};\n\n")
  string(APPEND vistas "const std::string_view ${nome}{reinterpret_cast<const char*>(dados${i}), ${tamanho}};\n")
endforeach()
string(APPEND texto "}  // namespace\n\n${vistas}\n}  // namespace tessora\n")
file(WRITE "${SAIDA}" "${texto}")

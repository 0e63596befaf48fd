# Refuses to package an executable built with settings that cannot reach the online service:
# a setup made from them would send every DNS query of the computer to an address that answers
# nothing, and cut the computer off.
#
#   cmake -DCABECALHO=<build>/agente/base/gerado/tessora_config_build.h [-DTESTE=ON]
#         [-DPERIODO_BANDEJA=ms -DPERIODO_PRODUTO=ms] [-DTRACO_BANDEJA=ON|OFF] -P verificar_valores.cmake
#
# CABECALHO is the generated header that the executable was compiled with, so what is checked is
# what the program carries. TESTE=ON (the test setup, named so) lets test values through.
# Refused: an address that is not a dotted IPv4 address, one in the documentation ranges
# (192.0.2.0/24, 198.51.100.0/24, 203.0.113.0/24) or on the loopback (127.0.0.0/8), and host
# names under ".test" or without a dot. The tray's settings of the build are refused too when they
# are the test build's: a poll period other than the product's (PERIODO_BANDEJA against
# PERIODO_PRODUTO), and the trace file (TRACO_BANDEJA), which the tray would write on every
# user's computer.
cmake_minimum_required(VERSION 3.25)

if(NOT EXISTS "${CABECALHO}")
  message(FATAL_ERROR "settings header not found: ${CABECALHO}")
endif()
file(STRINGS "${CABECALHO}" linhas REGEX "^#define TESSORA_")

foreach(nome HOST_DNS HOST_API IP_SERVICO)
  set(valor_${nome} "")
  foreach(linha IN LISTS linhas)
    if(linha MATCHES "^#define TESSORA_${nome} \"([^\"]*)\"$")
      set(valor_${nome} "${CMAKE_MATCH_1}")
    endif()
  endforeach()
endforeach()

set(problemas "")
set(ip "${valor_IP_SERVICO}")
set(octetos "")
if(ip MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)\\.([0-9]+)$")
  set(octetos "${CMAKE_MATCH_1};${CMAKE_MATCH_2};${CMAKE_MATCH_3};${CMAKE_MATCH_4}")
  foreach(o IN LISTS octetos)
    if(o GREATER 255 OR o MATCHES "^0[0-9]")
      set(octetos "")
    endif()
  endforeach()
endif()
if(octetos)
  list(GET octetos 0 primeiro)
  string(REGEX REPLACE "\\.[0-9]+$" "" rede "${ip}")
  if(rede STREQUAL "192.0.2" OR rede STREQUAL "198.51.100" OR rede STREQUAL "203.0.113")
    list(APPEND problemas "TESSORA_IP_SERVICO ${ip} is in a documentation range")
  elseif(primeiro EQUAL 127)
    list(APPEND problemas "TESSORA_IP_SERVICO ${ip} is a loopback address")
  endif()
else()
  list(APPEND problemas "TESSORA_IP_SERVICO \"${ip}\" is not a dotted IPv4 address")
endif()

foreach(nome HOST_DNS HOST_API)
  string(TOLOWER "${valor_${nome}}" host)
  string(REGEX REPLACE "\\.$" "" host "${host}")
  if(host MATCHES "(^|\\.)test$")
    list(APPEND problemas "TESSORA_${nome} ${valor_${nome}} ends in .test")
  elseif(NOT host MATCHES "^[a-z0-9-]+(\\.[a-z0-9-]+)+$")
    list(APPEND problemas "TESSORA_${nome} \"${valor_${nome}}\" is not a host name with a domain")
  endif()
endforeach()

if(DEFINED PERIODO_BANDEJA AND NOT PERIODO_BANDEJA STREQUAL "${PERIODO_PRODUTO}")
  list(APPEND problemas
    "TESSORA_BANDEJA_PERIODO_MS ${PERIODO_BANDEJA} is not the product's ${PERIODO_PRODUTO}")
endif()
if(TRACO_BANDEJA)
  list(APPEND problemas "TESSORA_BANDEJA_TRACO is on: the tray would write a trace file")
endif()

if(problemas)
  if(TESTE)
    list(JOIN problemas "; " texto)
    message(STATUS "test setup, test settings accepted: ${texto}")
  else()
    list(JOIN problemas "\n  " texto)
    message(FATAL_ERROR
      "refusing to package a product setup with these settings:\n  ${texto}\n"
      "Configure the real values (TESSORA_HOST_DNS, TESSORA_HOST_API, TESSORA_IP_SERVICO; see "
      "docs/build.md) in a build folder of the windows preset, or build the test setup (preset "
      "windows-teste).")
  endif()
endif()

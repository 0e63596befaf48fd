# Warnings for the project's own targets. TESSORA_WERROR (on in CI) turns them into errors.
option(TESSORA_WERROR "Treat warnings as errors" OFF)

function(tessora_avisos alvo)
  target_compile_options(${alvo} PRIVATE
    -Wall -Wextra -Wshadow -Wconversion -Wsign-conversion -Wnon-virtual-dtor
    -Wold-style-cast -Wcast-align -Woverloaded-virtual -Wnull-dereference
    -Wdouble-promotion -Wformat=2 -Wimplicit-fallthrough)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    # GCC 12 reports false -Wrestrict overlaps inside std::string at -O2 and above (GCC bug 105329).
    target_compile_options(${alvo} PRIVATE -Wno-restrict)
  endif()
  if(TESSORA_WERROR)
    target_compile_options(${alvo} PRIVATE -Werror)
  endif()
endfunction()

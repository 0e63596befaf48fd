# Third-party libraries: Debian's packages natively; for Windows, Debian's header-only libraries
# plus the static libcurl and nghttp2 that scripts/deps-windows.sh cross-builds.
set(THREADS_PREFER_PTHREAD_FLAG ON)
find_package(Threads REQUIRED)

if(WIN32)
  # Header-only libraries are taken from the build machine's /usr/include through a folder of
  # links, so that the cross compiler never sees the rest of that folder.
  set(_hospedeiro ${CMAKE_BINARY_DIR}/hospedeiro/include)
  file(MAKE_DIRECTORY ${_hospedeiro})
  foreach(_item asio.hpp asio nlohmann)
    if(NOT EXISTS /usr/include/${_item})
      message(FATAL_ERROR "/usr/include/${_item} is missing: run scripts/setup.sh")
    endif()
    file(CREATE_LINK /usr/include/${_item} ${_hospedeiro}/${_item} SYMBOLIC)
  endforeach()

  add_library(tessora_asio INTERFACE)
  target_include_directories(tessora_asio SYSTEM INTERFACE ${_hospedeiro})
  target_compile_definitions(tessora_asio INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED
                                                    _WIN32_WINNT=0x0A00 WINVER=0x0A00)
  target_link_libraries(tessora_asio INTERFACE ws2_32 mswsock)

  add_library(tessora_json INTERFACE)
  target_include_directories(tessora_json SYSTEM INTERFACE ${_hospedeiro})

  set(_deps "$ENV{TESSORA_DEPS_WINDOWS}")
  if(NOT _deps)
    set(_deps "$ENV{HOME}/.cache/tessora/deps-windows-atual")
  endif()
  set(TESSORA_DEPS_WINDOWS "${_deps}" CACHE PATH
      "Prefix of the cross-built static libcurl and nghttp2 (scripts/deps-windows.sh)")
  if(NOT EXISTS "${TESSORA_DEPS_WINDOWS}/lib/libcurl.a")
    message(FATAL_ERROR "No Windows libcurl at '${TESSORA_DEPS_WINDOWS}': run scripts/deps-windows.sh "
                        "and set TESSORA_DEPS_WINDOWS to the prefix it prints")
  endif()
  add_library(tessora_curl INTERFACE)
  target_include_directories(tessora_curl SYSTEM INTERFACE ${TESSORA_DEPS_WINDOWS}/include)
  target_compile_definitions(tessora_curl INTERFACE CURL_STATICLIB NGHTTP2_STATICLIB)
  target_link_libraries(tessora_curl INTERFACE
    ${TESSORA_DEPS_WINDOWS}/lib/libcurl.a ${TESSORA_DEPS_WINDOWS}/lib/libnghttp2.a
    /usr/x86_64-w64-mingw32/lib/libz.a
    ws2_32 crypt32 secur32 bcrypt advapi32 normaliz)

  # One self-contained executable: no DLL beyond Windows' own.
  add_link_options(-static -static-libgcc -static-libstdc++)
else()
  find_path(ASIO_INCLUDE_DIR asio.hpp REQUIRED)
  add_library(tessora_asio INTERFACE)
  target_include_directories(tessora_asio SYSTEM INTERFACE ${ASIO_INCLUDE_DIR})
  target_compile_definitions(tessora_asio INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED)
  target_link_libraries(tessora_asio INTERFACE Threads::Threads)

  find_package(nlohmann_json 3.10 REQUIRED)
  add_library(tessora_json INTERFACE)
  target_link_libraries(tessora_json INTERFACE nlohmann_json::nlohmann_json)

  find_package(CURL 7.88 REQUIRED)
  add_library(tessora_curl INTERFACE)
  target_link_libraries(tessora_curl INTERFACE CURL::libcurl)
endif()

find_program(PYTHON3 python3 REQUIRED)
set(TESSORA_UNICODE_DATA /usr/share/unicode/UnicodeData.txt CACHE FILEPATH
    "UnicodeData.txt (Debian's unicode-data), source of the case tables")
if(NOT EXISTS ${TESSORA_UNICODE_DATA})
  message(FATAL_ERROR "${TESSORA_UNICODE_DATA} is missing: run scripts/setup.sh")
endif()

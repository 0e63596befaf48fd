#!/usr/bin/env bash
# Cross-builds static nghttp2 and libcurl for 64-bit Windows from Debian's own source packages:
# libcurl with Schannel TLS (the Windows trust store), HTTP/2 through nghttp2 and gzip through
# Debian's MinGW zlib, and nothing else we do not use.
#
# The result goes to a prefix in the user's cache, outside the work tree, named after the two
# source versions and a hash of this recipe, so a rerun takes seconds and a changed recipe
# rebuilds. The link deps-windows-atual beside it names the current prefix (cmake/dependencias.cmake
# looks there), and the prefix is the last line on stdout; progress goes to stderr.
#
#   TESSORA_JOBS   parallel compile jobs (default: the number of cores)
set -euo pipefail

aqui=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
alvo=x86_64-w64-mingw32
cc=${alvo}-gcc-posix
cxx=${alvo}-g++-posix
zlib=/usr/${alvo}
jobs=${TESSORA_JOBS:-$(nproc)}
base="${XDG_CACHE_HOME:-$HOME/.cache}/tessora"

say() { printf '[deps-windows] %s\n' "$*" >&2; }
die() {
  say "error: $*"
  exit 1
}
como_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo -- "$@"; fi
}

# Runs a build step with its output in a log file; on failure shows the log's end.
etapa() {
  local nome=$1 inicio=$SECONDS
  shift
  say "$nome..."
  if ! "$@" >"$obra/$nome.log" 2>&1; then
    tail -n 40 "$obra/$nome.log" >&2
    die "$nome failed (full log: $obra/$nome.log)"
  fi
  say "$nome: $((SECONDS - inicio)) s"
}

verificar_ferramentas() {
  local falta=()
  for f in "$cc" "$cxx" ${alvo}-ar cmake ninja make patch perl autoreconf libtoolize pkg-config \
    apt-get apt-cache dpkg-source flock sha256sum; do
    command -v "$f" >/dev/null || falta+=("$f")
  done
  [ -f "$zlib/lib/libz.a" ] || falta+=("$zlib/lib/libz.a")
  [ ${#falta[@]} -eq 0 ] || die "missing: ${falta[*]} (run scripts/setup.sh)"
}

# apt-get source needs deb-src entries. When none is configured, mirror every enabled binary
# source as a deb-src one in a file of our own, and refresh the lists.
garantir_fontes_deb() {
  local lista=/etc/apt/sources.list.d/tessora-fontes
  if ! grep -qsE '^[[:space:]]*deb-src[[:space:]]' /etc/apt/sources.list /etc/apt/sources.list.d/*.list &&
    ! grep -qsiE '^Types:.*[[:space:]]deb-src([[:space:]]|$)' /etc/apt/sources.list.d/*.sources; then
    local deb822 linhas
    # One paragraph per deb822 entry; an entry that is disabled or has no "deb" type is skipped.
    deb822=$(awk '
      BEGIN { RS = ""; ORS = "\n\n" }
      {
        n = split($0, l, "\n"); tipos = ""; ativo = 1
        for (i = 1; i <= n; i++) {
          if (l[i] ~ /^[Tt]ypes:/) tipos = l[i]
          if (l[i] ~ /^[Ee]nabled:[ \t]*[Nn][Oo]/) ativo = 0
        }
        if (!ativo || tipos !~ /[ \t:]deb([ \t]|$)/) next
        s = ""
        for (i = 1; i <= n; i++) {
          if (l[i] ~ /^[Tt]ypes:/) l[i] = "Types: deb-src"
          s = s l[i] (i < n ? "\n" : "")
        }
        print s
      }' /dev/null /etc/apt/sources.list.d/*.sources 2>/dev/null || true)
    linhas=$(sed -nE 's/^[[:space:]]*deb([[:space:]])/deb-src\1/p' \
      /dev/null /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null || true)
    [ -n "$deb822$linhas" ] || die "no Debian package source configured in /etc/apt"
    if [ -n "$deb822" ]; then
      say "adding deb-src entries: $lista.sources"
      printf '%s\n' "$deb822" | como_root tee "$lista.sources" >/dev/null
    fi
    if [ -n "$linhas" ]; then
      say "adding deb-src entries: $lista.list"
      printf '%s\n' "$linhas" | como_root tee "$lista.list" >/dev/null
    fi
  fi
  local conhecidas
  conhecidas=$(apt-cache showsrc --only-source curl nghttp2 2>/dev/null || true)
  if ! grep -q '^Package: curl$' <<<"$conhecidas" || ! grep -q '^Package: nghttp2$' <<<"$conhecidas"; then
    say "apt-get update"
    como_root apt-get update -qq >&2 || die "apt-get update failed"
  fi
}

# The newest version of a source package that apt knows.
versao_fonte() {
  local melhor="" v
  for v in $(apt-cache showsrc --only-source "$1" 2>/dev/null | sed -n 's/^Version: //p'); do
    if [ -z "$melhor" ] || dpkg --compare-versions "$v" gt "$melhor"; then melhor=$v; fi
  done
  [ -n "$melhor" ] || die "apt knows no source package $1"
  printf '%s\n' "$melhor"
}

# Versions may carry an epoch colon or a tilde; keep the folder name plain.
limpo() { printf '%s' "$1" | tr -c 'A-Za-z0-9.+-' '_'; }

# Hash of this recipe: the script and any helper file under scripts/deps/.
hash_receita() {
  {
    cat "$aqui/deps-windows.sh"
    if [ -d "$aqui/deps" ]; then find "$aqui/deps" -type f -print0 | sort -z | xargs -0 -r cat; fi
  } | sha256sum | cut -c1-12
}

# The link is replaced by a rename, so a reader never finds it missing.
publicar() {
  ln -sfn "$(basename "$1")" "$base/.atual.$$"
  mv -T "$base/.atual.$$" "$base/deps-windows-atual"
  printf '%s\n' "$1"
}

construir_nghttp2() {
  local fonte=$obra/nghttp2
  etapa nghttp2-configure cmake -S "$fonte" -B "$fonte/build" -G Ninja \
    -DCMAKE_SYSTEM_NAME=Windows -DCMAKE_SYSTEM_PROCESSOR=x86_64 \
    -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_RC_COMPILER=${alvo}-windres \
    -DCMAKE_FIND_ROOT_PATH=/usr/$alvo -DCMAKE_FIND_ROOT_PATH_MODE_PROGRAM=NEVER \
    -DCMAKE_FIND_ROOT_PATH_MODE_LIBRARY=ONLY -DCMAKE_FIND_ROOT_PATH_MODE_INCLUDE=ONLY \
    -DCMAKE_FIND_ROOT_PATH_MODE_PACKAGE=ONLY \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$destino" -DCMAKE_C_FLAGS="$mapa" \
    -DENABLE_LIB_ONLY=ON -DENABLE_STATIC_LIB=ON -DENABLE_SHARED_LIB=OFF -DENABLE_DOC=OFF \
    -DWITH_LIBXML2=OFF -DWITH_JEMALLOC=OFF \
    -DHAVE_CLOCK_GETTIME=OFF
  # winpthreads provides clock_gettime, so the check finds it and the library would then need
  # libwinpthread; without it nghttp2 takes GetTickCount64.
  grep -q '^HAVE_CLOCK_GETTIME:.*=OFF' "$fonte/build/CMakeCache.txt" ||
    die "nghttp2 still uses clock_gettime"
  etapa nghttp2-build cmake --build "$fonte/build" -j "$jobs"
  etapa nghttp2-install env DESTDIR="$palco" cmake --install "$fonte/build"
  # Consumers of the static library must not declare its functions dllimport.
  sed -i 's/^Cflags: .*/& -DNGHTTP2_STATICLIB/' "$palco$destino/lib/pkgconfig/libnghttp2.pc"
}

# dpkg-source -x applies Debian's flavour patches (the builds against other TLS libraries, listed
# after a marker at the end of the series); Debian's own rules pop them before the main build.
reverter_sabores() {
  local fonte=$1 serie=$1/debian/patches/series p
  local sabores
  sabores=$(sed -n '/^# Do not add patches below/,$p' "$serie" | grep -vE '^[[:space:]]*(#|$)' || true)
  [ -n "$sabores" ] || die "no flavour patches after the marker in $serie: review the recipe"
  for p in $(printf '%s\n' "$sabores" | tac); do
    say "reversing Debian flavour patch $p"
    patch -R -p1 -s -d "$fonte" <"$fonte/debian/patches/$p"
  done
  grep -qE '^lib_LTLIBRARIES = libcurl\.la$' "$fonte/lib/Makefile.am" ||
    die "curl's lib/Makefile.am does not build libcurl.la after reversing the flavour patches"
}

construir_curl() {
  local fonte=$obra/curl
  reverter_sabores "$fonte"
  # Schannel turns ALPN off when it finds itself under Wine, where it once lacked it; Wine's
  # Schannel negotiates ALPN now, and the Windows tests run there. A no-op on Windows.
  perl -0777 -pi -e \
    's/!GetProcAddress\(GetModuleHandle\(TEXT\("ntdll"\)\),\s*"wine_get_version"\)\s*&&\s*//' \
    "$fonte/lib/vtls/schannel.c"
  ! grep -q wine_get_version "$fonte/lib/vtls/schannel.c" ||
    die "could not remove the Wine check from lib/vtls/schannel.c: review the recipe"
  etapa curl-autoreconf autoreconf -fi "$fonte"

  # HAS_ALPN: schannel.c defines it only for MSVC ("#if defined(_MSC_VER) && (_MSC_VER >= 1800)"),
  # so without it a MinGW build never offers h2. The MinGW headers have the ALPN declarations.
  # NGHTTP2_STATICLIB: link nghttp2's functions directly, not through DLL imports.
  # PKG_CONFIG_*: only our nghttp2 is visible, found in the staging folder.
  mkdir -p "$fonte/build"
  (
    cd "$fonte/build"
    etapa curl-configure env \
      PKG_CONFIG_LIBDIR="$palco$destino/lib/pkgconfig" PKG_CONFIG_SYSROOT_DIR="$palco" \
      PKG_CONFIG=pkg-config CC="$cc" CFLAGS="-O2 $mapa" \
      CPPFLAGS="-DHAS_ALPN=1 -DNGHTTP2_STATICLIB" \
      ../configure --host=$alvo --prefix="$destino" \
      --disable-shared --enable-static --disable-dependency-tracking \
      --with-schannel --with-nghttp2="$palco$destino" --with-zlib="$zlib" \
      --disable-pthreads --enable-threaded-resolver \
      --without-ca-bundle --without-ca-path --without-ca-fallback \
      --without-brotli --without-zstd --without-libidn2 --without-winidn --without-libpsl \
      --without-librtmp --without-libssh --without-libssh2 --without-wolfssh --without-gssapi \
      --without-libgsasl --without-hyper --without-nghttp3 --without-ngtcp2 --without-quiche \
      --without-msh3 \
      --disable-ldap --disable-ldaps --disable-rtsp --disable-dict --disable-telnet \
      --disable-tftp --disable-pop3 --disable-imap --disable-smb --disable-smtp --disable-gopher \
      --disable-mqtt --disable-ftp --disable-file --disable-ntlm-wb --disable-manual
  )
  local h=$fonte/build/lib/curl_config.h d
  for d in USE_SCHANNEL USE_NGHTTP2 HAVE_LIBZ USE_THREADS_WIN32; do
    grep -q "^#define $d 1" "$h" || die "curl's configure did not enable $d"
  done
  for d in USE_THREADS_POSIX USE_WIN32_IDN USE_LIBPSL USE_LIBSSH2 HAVE_BROTLI HAVE_ZSTD; do
    ! grep -q "^#define $d 1" "$h" || die "curl's configure enabled $d"
  done
  # Only the library, its headers, its pkg-config file and curl-config: the curl tool and the
  # manuals are of no use here.
  etapa curl-build make -C "$fonte/build/lib" -j "$jobs"
  etapa curl-install sh -c "make -C '$fonte/build/lib' install DESTDIR='$palco' &&
    make -C '$fonte/build/include' install DESTDIR='$palco' &&
    make -C '$fonte/build' install-pkgconfigDATA install-binSCRIPTS DESTDIR='$palco'"
}

# A finished prefix holds static libraries only, with ALPN compiled into Schannel and no trace of
# the staging folder in its text files.
conferir_prefixo() {
  local p=$1 f
  for f in lib/libcurl.a lib/libnghttp2.a include/curl/curl.h include/nghttp2/nghttp2.h; do
    [ -f "$p/$f" ] || die "missing $f in the new prefix"
  done
  ! compgen -G "$p/bin/*.dll" >/dev/null || die "a DLL was built"
  grep -aq 'schannel: failed to retrieve ALPN result' "$p/lib/libcurl.a" ||
    die "libcurl.a was built without ALPN in Schannel"
  ! grep -aq wine_get_version "$p/lib/libcurl.a" || die "libcurl.a still checks for Wine"
  rm -rf "$p"/lib/*.la "$p/share"
  { grep -rlF "$palco" "$p/bin" "$p/lib/pkgconfig" || true; } | xargs -r sed -i "s|$palco||g"
}

# On failure the build folder stays for inspection; an interrupted or finished build leaves nothing.
limpar() {
  local rc=$?
  rm -rf "$parcial"
  if [ "$rc" -ne 0 ] && [ -z "${interrompido:-}" ]; then
    say "build folder kept for inspection: $obra"
  else
    rm -rf "$obra"
  fi
}

main() {
  verificar_ferramentas
  garantir_fontes_deb
  local vcurl vnghttp2 chave
  vcurl=$(versao_fonte curl)
  vnghttp2=$(versao_fonte nghttp2)
  chave="curl_$(limpo "$vcurl")-nghttp2_$(limpo "$vnghttp2")-$(hash_receita)"
  destino=$base/deps-windows-$chave
  mkdir -p "$base"

  if [ -f "$destino/lib/libcurl.a" ]; then
    say "up to date: $destino"
    publicar "$destino"
    return
  fi

  # Two runs at once (several people or builds on one machine) build once.
  exec 9>"$base/.deps-windows.lock"
  if ! flock -n 9; then
    say "waiting for another deps-windows.sh run"
    flock 9
  fi
  if [ -f "$destino/lib/libcurl.a" ]; then
    say "built by the other run: $destino"
    publicar "$destino"
    return
  fi

  local inicio=$SECONDS
  obra=$(mktemp -d "${TMPDIR:-/tmp}/tessora-deps.XXXXXX")
  palco=$obra/palco
  # The build folder's name stays out of the libraries (assertion texts carry source paths).
  mapa="-ffile-prefix-map=$obra=."
  parcial=$base/.parcial-$chave
  rm -rf "$parcial"
  trap limpar EXIT
  trap 'interrompido=1; exit 130' INT TERM HUP
  say "building curl $vcurl and nghttp2 $vnghttp2 in $obra"

  # apt drops its privileges to _apt for downloads, which needs a folder it may write.
  chmod 755 "$obra"
  mkdir "$obra/fontes"
  if [ "$(id -u)" -eq 0 ] && id _apt >/dev/null 2>&1; then chown _apt "$obra/fontes"; fi
  (cd "$obra/fontes" && etapa download apt-get source --download-only \
    "curl=$vcurl" "nghttp2=$vnghttp2")
  local dsc
  for dsc in "curl_${vcurl#*:}.dsc" "nghttp2_${vnghttp2#*:}.dsc"; do
    etapa "extract-${dsc%%_*}" dpkg-source -x "$obra/fontes/$dsc" "$obra/${dsc%%_*}"
  done

  construir_nghttp2
  construir_curl
  conferir_prefixo "$palco$destino"

  # Copy next to the final place, then rename: a half-copied prefix never carries the final name.
  cp -a "$palco$destino" "$parcial"
  rm -rf "$destino"
  mv -T "$parcial" "$destino"
  say "built in $((SECONDS - inicio)) s: $destino"
  publicar "$destino"
}

main "$@"

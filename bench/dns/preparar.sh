#!/bin/bash
# Installs what the DNS benchmark needs on Debian 12 (as root) and fetches dnscrypt-proxy, which
# Debian 12 does not package, from Debian 13 without touching the machine's apt sources.
#
#   bench/dns/preparar.sh            packages, then dnscrypt-proxy
#
# Environment: TRABALHO (work folder, default /tmp/tessora-bench-dns), DNSCRYPT_DEB (a .deb of
# dnscrypt-proxy already at hand, for machines without a mirror), ESPELHO (the Debian archive;
# default: the one this machine's apt configuration names).
set -euo pipefail
# shellcheck source=espelho.sh
. "$(dirname "$0")/espelho.sh"

trabalho=${TRABALHO:-/tmp/tessora-bench-dns}
pacotes="dnsperf dnsdist nghttp2-client dnss bind9-dnsutils openssl python3 iproute2 util-linux"

[ "$(id -u)" = 0 ] || { echo "run as root" >&2; exit 1; }

faltam=""
for p in $pacotes; do
  dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q 'install ok installed' || faltam="$faltam $p"
done
if [ -n "$faltam" ]; then
  apt-get update -q
  # shellcheck disable=SC2086 # one word per package
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends $faltam
  # dnss and dnsdist come with services that take port 53 of the machine; here they are only
  # tools, run by rodar.sh inside a network namespace of its own.
  if [ -d /run/systemd/system ]; then
    for s in dnss.socket dnss.service dnsdist.service; do
      case " $faltam " in *" ${s%%.*} "*) systemctl disable --now "$s" || true ;; esac
    done
  fi
fi

# dnscrypt-proxy: unpacked into the work folder, not installed.
destino=$trabalho/opt/dnscrypt
if [ -x "$destino/usr/sbin/dnscrypt-proxy" ]; then
  echo "dnscrypt-proxy $("$destino/usr/sbin/dnscrypt-proxy" -version) already in $destino"
  exit 0
fi
deb=${DNSCRYPT_DEB:-}
if [ -z "$deb" ]; then
  # A private apt configuration: Debian 13's main list only, its own lists and caches, checked
  # against Debian's archive keyring; none of the machine's sources, lists or hooks are used.
  espelho=${ESPELHO:-$(espelho_debian)} || { echo "no Debian archive in /etc/apt: set ESPELHO" >&2; exit 1; }
  apt=$trabalho/apt
  mkdir -p "$apt"/{lists/partial,cache/archives/partial,baixados,fontes.d,prefs.d}
  echo "deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $espelho trixie main" \
    >"$apt/fontes.list"
  cat >"$apt/apt.conf" <<CONF
Dir::Etc::SourceList "$apt/fontes.list";
Dir::Etc::SourceParts "$apt/fontes.d";
Dir::Etc::Preferences "$apt/prefs";
Dir::Etc::PreferencesParts "$apt/prefs.d";
Dir::State::Lists "$apt/lists";
Dir::Cache "$apt/cache";
Dir::Cache::pkgcache "";
Dir::Cache::srcpkgcache "";
Acquire::Languages "none";
#clear APT::Update::Pre-Invoke;
#clear APT::Update::Post-Invoke;
#clear APT::Update::Post-Invoke-Success;
CONF
  # apt fetches as the _apt user.
  if id _apt >/dev/null 2>&1; then
    chown _apt:root "$apt/lists/partial" "$apt/cache/archives/partial" "$apt/baixados"
  fi
  apt-get -c "$apt/apt.conf" -q update >"$apt/update.log" 2>&1 ||
    { tail -5 "$apt/update.log" >&2; exit 1; }
  (cd "$apt/baixados" && apt-get -c "$apt/apt.conf" -q download dnscrypt-proxy) \
    >"$apt/download.log" 2>&1 || { tail -5 "$apt/download.log" >&2; exit 1; }
  # shellcheck disable=SC2012 # Debian package file names hold no blanks or newlines
  deb=$(ls -t "$apt"/baixados/dnscrypt-proxy_*.deb | head -1)
fi
rm -rf "$destino"
mkdir -p "$destino"
dpkg-deb -x "$deb" "$destino"
"$destino/usr/sbin/dnscrypt-proxy" -version >/dev/null
dpkg-deb -f "$deb" Package Version >"$trabalho/opt/dnscrypt.versao"
echo "dnscrypt-proxy $("$destino/usr/sbin/dnscrypt-proxy" -version) unpacked into $destino"

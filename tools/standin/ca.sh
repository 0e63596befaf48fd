#!/usr/bin/env bash
# Makes the test certificate authority of the stand-in and its two server certificates in DIR:
#   ca.pem                      the test CA (the only file a client needs to trust)
#   servidor.pem, servidor.key  for dns.tessora.test, api.tessora.test and *.tessora.test
#   errado.pem, errado.key      for outro.invalid only, to show that a name mismatch is refused
# Neither server certificate carries an IP address: a client that checked the address instead of
# the host name would fail against them. Does nothing when all five files exist and every
# certificate is still valid for more than a day; otherwise makes all of them anew. Safe to run
# from several processes at once.
set -euo pipefail

if [[ $# -ne 1 ]]; then
  echo "uso: $0 DIR" >&2
  exit 2
fi
dir=$1
mkdir -p "$dir"
exec 9>"$dir/.trava"
flock 9

arquivos=(ca.pem servidor.pem servidor.key errado.pem errado.key)

valido() {
  local f
  for f in "${arquivos[@]}"; do
    [[ -s "$dir/$f" ]] || return 1
  done
  # Checks both chains as they will stand a day from now, which covers every expiry date at once.
  openssl verify -attime $(($(date +%s) + 86400)) -CAfile "$dir/ca.pem" \
    "$dir/servidor.pem" "$dir/errado.pem" >/dev/null 2>&1
}

if valido; then
  exit 0
fi

tmp=$(mktemp -d "$dir/.novo.XXXXXX")
trap 'rm -rf "$tmp"' EXIT

# Random serial numbers: certificates made anew must never repeat an issuer and serial pair that a
# client may have cached.
serial() { echo "0x$(openssl rand -hex 16)"; }

openssl req -x509 -new -newkey rsa:2048 -nodes -sha256 -days 3650 \
  -keyout "$tmp/ca.key" -out "$tmp/ca.pem" -set_serial "$(serial)" \
  -subj "/O=Tessora Testes/CN=Tessora CA de teste" \
  -addext "basicConstraints=critical,CA:TRUE" \
  -addext "keyUsage=critical,keyCertSign,cRLSign" \
  -addext "subjectKeyIdentifier=hash" 2>/dev/null

servidor() {
  local nome=$1 cn=$2 san=$3
  openssl req -new -newkey rsa:2048 -nodes -sha256 -keyout "$tmp/$nome.key" \
    -out "$tmp/$nome.csr" -subj "/O=Tessora Testes/CN=$cn" 2>/dev/null
  cat >"$tmp/$nome.ext" <<EOF
basicConstraints=critical,CA:FALSE
keyUsage=critical,digitalSignature,keyEncipherment
extendedKeyUsage=serverAuth
subjectAltName=$san
subjectKeyIdentifier=hash
authorityKeyIdentifier=keyid
EOF
  openssl x509 -req -sha256 -days 365 -in "$tmp/$nome.csr" -CA "$tmp/ca.pem" \
    -CAkey "$tmp/ca.key" -set_serial "$(serial)" -extfile "$tmp/$nome.ext" \
    -out "$tmp/$nome.pem" 2>/dev/null
}

servidor servidor dns.tessora.test "DNS:dns.tessora.test,DNS:api.tessora.test,DNS:*.tessora.test"
servidor errado outro.invalid "DNS:outro.invalid"

chmod 600 "$tmp"/*.key
# The CA's key is not kept: nothing signs with it after this run.
for f in "${arquivos[@]}"; do
  mv -f "$tmp/$f" "$dir/$f"
done

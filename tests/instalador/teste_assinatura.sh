#!/bin/bash
# Signing of the setup's build step, with a throwaway CA and code-signing key made here, at test
# time (nothing of it outlives the test): the `instalador` target, built with the signing
# variables set, signs tessora.exe, the helper and the setup, and `osslsigncode verify` accepts
# each against that CA; it refuses them against another CA and once a signed byte is changed;
# without the variables nothing is signed; one variable without the other stops the build.
#
#   tests/instalador/teste_assinatura.sh BUILD     (a windows or windows-teste build folder)
set -uo pipefail
raiz=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:?build folder}" && pwd) || exit 1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
falhas=0
verificacoes=0

resultado() {
  verificacoes=$((verificacoes + 1))
  if [ "$1" = 0 ]; then echo "ok - $2"; else falhas=$((falhas + 1)); echo "not ok - $2"; fi
}
verificar() {
  local d=$1
  shift
  "$@" >"$tmp/ultimo.txt" 2>&1
  local r=$?
  resultado $r "$d"
  [ $r = 0 ] || tail -5 "$tmp/ultimo.txt" | sed 's/^/#   /'
}
verificar_falha() { local d=$1; shift; ! "$@" >"$tmp/ultimo.txt" 2>&1; resultado $? "$d"; }

# A CA, and a code-signing certificate issued by it, as a real certificate authority would give
# (the key usage and extended key usage that Authenticode asks for).
fazer_ca() { # PASTA
  local p=$1
  mkdir -p "$p"
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Tessora Teste CA $RANDOM" \
    -addext basicConstraints=critical,CA:true -addext keyUsage=critical,keyCertSign,cRLSign \
    -keyout "$p/ca.key" -out "$p/ca.pem" 2>/dev/null
}
fazer_ca "$tmp/ca"
fazer_ca "$tmp/outra"
openssl req -newkey rsa:2048 -nodes -subj "/CN=Tessora Teste" -keyout "$tmp/ca/assinatura.key" \
  -out "$tmp/ca/assinatura.csr" 2>/dev/null
printf 'basicConstraints=CA:false\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n' \
  >"$tmp/ca/ext.cnf"
openssl x509 -req -in "$tmp/ca/assinatura.csr" -CA "$tmp/ca/ca.pem" -CAkey "$tmp/ca/ca.key" \
  -CAcreateserial -days 2 -extfile "$tmp/ca/ext.cnf" -out "$tmp/ca/assinatura.pem" 2>/dev/null
resultado $? "a throwaway CA and code-signing certificate"

pacote=$build/instalador/pacote
setup=$(find "$build/instalador" -maxdepth 1 -name 'tessora-setup-*.exe' 2>/dev/null | head -1)
construir=(cmake --build "$build" --target instalador -j2)

# ---- Signed by the build step ----
verificar "the setup target builds with a key and certificate in the environment" \
  env TESSORA_ASSINATURA_CERT="$tmp/ca/assinatura.pem" TESSORA_ASSINATURA_CHAVE="$tmp/ca/assinatura.key" "${construir[@]}"
setup=$(find "$build/instalador" -maxdepth 1 -name 'tessora-setup-*.exe' 2>/dev/null | head -1)
for f in "$pacote/tessora.exe" "$pacote/auxiliar.exe" "$setup"; do
  nome=$(basename "$f")
  verificar "$nome: signature verified against the throwaway CA" \
    osslsigncode verify -CAfile "$tmp/ca/ca.pem" -in "$f"
  verificar_falha "$nome: refused against another CA" \
    osslsigncode verify -CAfile "$tmp/outra/ca.pem" -in "$f"
done
cp "$setup" "$tmp/alterado.exe"
# A byte of the NSIS data block, well inside the signed range.
printf '\x00' | dd of="$tmp/alterado.exe" bs=1 seek=200000 conv=notrunc 2>/dev/null
cmp -s "$setup" "$tmp/alterado.exe"
resultado $((1 - $?)) "the altered copy differs from the signed setup"
verificar_falha "an altered byte breaks the setup's signature" \
  osslsigncode verify -CAfile "$tmp/ca/ca.pem" -in "$tmp/alterado.exe"

# ---- The script alone ----
cp "$build/cmd/tessora/tessora.exe" "$tmp/a.exe"
cp "$tmp/a.exe" "$tmp/original.exe"
verificar "without the variables: nothing is signed, and that is said" \
  env -u TESSORA_ASSINATURA_CERT -u TESSORA_ASSINATURA_CHAVE "$raiz/instalador/assinar.sh" "$tmp/a.exe"
verificar "without the variables: the file is untouched" cmp "$tmp/a.exe" "$tmp/original.exe"
verificar_falha "a certificate without its key: an error" \
  env -u TESSORA_ASSINATURA_CHAVE TESSORA_ASSINATURA_CERT="$tmp/ca/assinatura.pem" \
  "$raiz/instalador/assinar.sh" "$tmp/a.exe"
verificar_falha "a key that does not match the certificate: an error" \
  env TESSORA_ASSINATURA_CERT="$tmp/ca/assinatura.pem" TESSORA_ASSINATURA_CHAVE="$tmp/outra/ca.key" \
  "$raiz/instalador/assinar.sh" "$tmp/a.exe"
verificar "a failed signing leaves the file whole" cmp "$tmp/a.exe" "$tmp/original.exe"

# ---- Back to an unsigned setup, so that no throwaway signature stays in the build folder ----
verificar "the setup target builds again without the variables" \
  env -u TESSORA_ASSINATURA_CERT -u TESSORA_ASSINATURA_CHAVE "${construir[@]}"
verificar_falha "the rebuilt setup carries no signature" osslsigncode verify -in "$setup"

echo "# $verificacoes checks, $falhas failed"
[ "$falhas" = 0 ]

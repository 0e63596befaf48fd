#!/bin/bash
# Signs Windows executables in place with osslsigncode (Authenticode, SHA-256), when the build's
# environment names a key and a certificate; without them it says so and changes nothing.
#
#   instalador/assinar.sh ARQUIVO...
#
# Environment (none of it ever lives in the repository):
#   TESSORA_ASSINATURA_CERT           the signing certificate, PEM or DER, with its intermediate
#                                     certificates after it when there are any
#   TESSORA_ASSINATURA_CHAVE          its private key (PEM or DER)
#   TESSORA_ASSINATURA_SENHA_ARQUIVO  optional: a file holding the key's passphrase
#   TESSORA_ASSINATURA_CARIMBO        optional: an RFC 3161 time-stamping URL (the signature then
#                                     outlives the certificate)
# Setting only one of the first two is an error, so that a release is never left unsigned by a
# typing slip.
set -euo pipefail

cert=${TESSORA_ASSINATURA_CERT:-}
chave=${TESSORA_ASSINATURA_CHAVE:-}

if [ -z "$cert" ] && [ -z "$chave" ]; then
  echo "assinar: TESSORA_ASSINATURA_CERT/TESSORA_ASSINATURA_CHAVE not set, not signing: $*"
  exit 0
fi
if [ -z "$cert" ] || [ -z "$chave" ]; then
  echo "assinar: TESSORA_ASSINATURA_CERT and TESSORA_ASSINATURA_CHAVE go together" >&2
  exit 1
fi
for f in "$cert" "$chave"; do
  [ -r "$f" ] || { echo "assinar: cannot read $f" >&2; exit 1; }
done

opcoes=(-certs "$cert" -key "$chave" -h sha256 -n "Tessora")
if [ -n "${TESSORA_ASSINATURA_SENHA_ARQUIVO:-}" ]; then
  opcoes+=(-readpass "$TESSORA_ASSINATURA_SENHA_ARQUIVO")
fi
if [ -n "${TESSORA_ASSINATURA_CARIMBO:-}" ]; then
  opcoes+=(-ts "$TESSORA_ASSINATURA_CARIMBO")
fi

for arquivo in "$@"; do
  # Signed beside the original and renamed over it: a failed run leaves the unsigned file whole.
  tmp="$arquivo.assinando"
  rm -f "$tmp"
  if ! osslsigncode sign "${opcoes[@]}" -in "$arquivo" -out "$tmp" >"$tmp.log" 2>&1; then
    cat "$tmp.log" >&2
    rm -f "$tmp" "$tmp.log"
    echo "assinar: signing $arquivo failed" >&2
    exit 1
  fi
  rm -f "$tmp.log"
  mv -f "$tmp" "$arquivo"
  echo "assinar: signed $arquivo"
done

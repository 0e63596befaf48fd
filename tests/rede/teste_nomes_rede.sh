#!/bin/bash
# The home network's own names: asked of the network's DNS server as plain DNS and passed on only
# when every address stays in private space; every other name goes to the stand-in alone, and the
# home names never reach it.
. "$(dirname "$0")/lib.sh"
entrar_namespace "$@"
preparar_rede "$1"

# Succeeds when a DNS-over-HTTPS request the stand-in got asked for NAME (its wire form).
standin_perguntou() {
  local hex
  hex=$(python3 -c '
import sys
print("".join(bytes([len(r)]).hex() + r.encode().hex() for r in sys.argv[1].split(".")))
' "$1")
  standin_listar /dns-query corpo_hex | grep -q "$hex"
}

verificar "stand-in started" standin_iniciar
verificar "network DNS started" dns_rede_iniciar \
  '{"impressora.lan": "10.99.0.7", "vazamento.lan": "203.0.113.5", "pc.casa.example": "192.168.5.5"}'
dns_rede_pid=$TESSORA_PID
verificar "tessora-dns listens" tessora_dns_iniciar --rede-dns 127.0.0.3:53 --sufixo-rede Casa.Example.

verificar_igual "a home name through the network DNS" "NOERROR 10.99.0.7" "$(consultar impressora.lan)"
verificar_igual "a public address from the network DNS: no address" "NOERROR" \
  "$(consultar vazamento.lan)"
verificar_igual "a name under the adapter's suffix" "NOERROR 192.168.5.5" "$(consultar pc.casa.example)"
verificar_igual "a name the network does not know: its NXDOMAIN" "NXDOMAIN" "$(consultar nada.home.arpa)"
consultar 7.0.99.10.in-addr.arpa PTR >/dev/null
verificar "a private address's reverse lookup went to the network DNS" \
  dns_rede_viu 7.0.99.10.in-addr.arpa
verificar "the network DNS got each home name" eval \
  'dns_rede_viu impressora.lan && dns_rede_viu vazamento.lan && dns_rede_viu pc.casa.example'

verificar_igual "any other name through the stand-in" "NOERROR 192.0.2.1" \
  "$(consultar www.exemplo.test)"
verificar "the stand-in got it over DoH" standin_esperar /dns-query 1 5
verificar "the stand-in's record shows the names it was asked" standin_perguntou www.exemplo.test
verificar "the network DNS never heard of it" eval '! dns_rede_viu www.exemplo.test'
verificar "the stand-in never heard of a home name" eval \
  '! standin_perguntou impressora.lan && ! standin_perguntou vazamento.lan && ! standin_perguntou pc.casa.example'

# The network's server gone: its names fail, and still never go to the filtering resolver.
kill "$dns_rede_pid"
wait "$dns_rede_pid" 2>/dev/null
verificar_igual "the network DNS gone: SERVFAIL" "SERVFAIL" "$(consultar impressora.lan)"
verificar "still nothing of it at the stand-in" eval '! standin_perguntou impressora.lan'
concluir

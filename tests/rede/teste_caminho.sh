#!/bin/bash
# The namespace harness itself, and the plain path: a name is answered by the stand-in over
# DNS-over-HTTPS, and the home network's server hears nothing of it.
. "$(dirname "$0")/lib.sh"
entrar_namespace "$@"
preparar_rede "$1"

verificar "stand-in started" standin_iniciar
verificar "network DNS started" dns_rede_iniciar '{"impressora.lan": "10.99.0.7"}'
verificar "tessora-dns listens" tessora_dns_iniciar
verificar_igual "a name through the stand-in" "NOERROR 192.0.2.1" "$(consultar www.exemplo.test)"
verificar "the stand-in got it over DoH" standin_esperar /dns-query 1 5
verificar "the network DNS never heard of it" eval '! dns_rede_viu www.exemplo.test'
standin_parar
verificar_igual "the stand-in gone: SERVFAIL" "SERVFAIL" "$(consultar outro.exemplo.test)"
concluir

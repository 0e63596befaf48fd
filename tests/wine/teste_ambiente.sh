#!/bin/bash
# The harness itself: the namespace's adapters as Wine sees them, the recorders and their exit
# codes, the Root store, and registering a service. Later suites build on each of these.
. "$(dirname "$0")/lib.sh"
entrar_namespace "$@"
preparar_wine "$1"

adicionar_adaptador tsr0 192.0.2.10/24 2001:db8::10/64
adicionar_adaptador tsr1 198.51.100.5/24

# Wine's own ipconfig, kept under another name, lists the adapters.
cp "$TESSORA_MODELO/drive_c/windows/system32/ipconfig.exe" "$(caminho_unix 'C:\ipconfig-wine.exe')"
wine_rodar 60 'C:\ipconfig-wine.exe' /all
adaptadores=$(wine_saida | sed -n 's/^Ethernet adapter //p' | tr '\n' ' ')
verificar_igual "Wine lists lo and exactly the adapters added" "lo tsr0 tsr1 " "$adaptadores"
verificar_contem "the adapter's IPv4 address" "192.0.2.10" "$(wine_saida)"
verificar_contem "the adapter's IPv6 address" "2001:db8::10" "$(wine_saida)"

# Recorders: exact command line, exit code from the control file, 0 by default. (Started by
# `wine NAME`, a program sees its full path as the first item of its command line.)
wine_rodar 60 netsh interface ipv4 set dnsservers "name=tsr0" source=static address=127.0.0.1
verificar_igual "netsh recorder: exit status 0 by default" 0 $?
gravador_codigo ipconfig 3
wine_rodar 60 ipconfig /flushdns
verificar_igual "ipconfig recorder: exit status set by the test" 3 $?
wine_rodar 60 icacls 'C:\ProgramData\Tessora' /inheritance:r
verificar_igual "recorded command lines, in order" \
  '"C:\windows\system32\netsh.exe" interface ipv4 set dnsservers name=tsr0 source=static address=127.0.0.1
"C:\windows\system32\ipconfig.exe" /flushdns
"C:\windows\system32\icacls.exe" C:\ProgramData\Tessora /inheritance:r' "$(gravador_linhas)"

# The Root store, with a test CA of its own (ca.sh makes a new one in a new folder).
"$TESSORA_LIB_WINE/../../tools/standin/ca.sh" "$TESSORA_TMP/ca"
sha1=$(openssl x509 -in "$TESSORA_TMP/ca/ca.pem" -noout -fingerprint -sha1 | sed 's/.*=//; s/://g')
# shellcheck disable=SC2016 # expanded by eval, when the check runs
verificar "test CA not in the Root store before" eval '! ca_instalada "$sha1"'
instalar_ca "$TESSORA_TMP/ca/ca.pem"
verificar_igual "instalar-ca.exe: exit status 0" 0 $?
verificar "test CA in the Root store after" ca_instalada "$sha1"

# Registering and deleting a service (starting one is the service's own suite).
servico_criar TessoraTeste '"C:\Program Files\Tessora\tessora.exe" servico'
verificar_igual "sc create" 0 $?
verificar_igual "a new service is stopped" STOPPED "$(servico_estado TessoraTeste)"
servico_apagar TessoraTeste
verificar_igual "sc delete" 0 $?
verificar_igual "a deleted service has no state" "" "$(servico_estado TessoraTeste)"

concluir

#!/bin/bash
# A captive portal: the filtering resolver cannot be reached, and the network's DNS server answers
# every name with the address of a web server that redirects every page to the portal's login.
# After 10 s of failed forwards the proxy probes, finds the redirect and lets through, by the
# network's server, only Windows' connectivity-test names and the portal's host; everything else
# stays SERVFAIL and never reaches the network's server. Once the resolver answers again, every
# name goes through it.
. "$(dirname "$0")/lib.sh"
entrar_namespace "$@"
preparar_rede "$1"

PORTAL_IP=127.0.0.4

# The portal's web server: every request gets a 302 to the login page.
portal_http_iniciar() {
  fundo portal_http node -e '
const http = require("node:http");
http.createServer((req, res) => {
  res.writeHead(302, {Location: "http://portal.hotel.test/login?origem=" + encodeURIComponent(req.headers.host || "")});
  res.end();
}).listen(80, process.argv[1], () => console.log("pronto"));
' "$PORTAL_IP"
  _esperar_linha "$TESSORA_TMP/portal_http.log" '^pronto$' "$TESSORA_PID" 10
}

log_tem() { grep -qF "$1" "$TESSORA_TMP/tessora-dns.log"; }
dns_rede_contar() { grep -c "^${1,,} " "$TESSORA_TMP/dns_rede.consultas"; }

verificar "portal web server started" portal_http_iniciar
verificar "network DNS started" dns_rede_iniciar "{\"*\": \"$PORTAL_IP\"}"
# No stand-in: nothing listens on 127.0.0.2:443, so every forward fails.
verificar "tessora-dns listens" tessora_dns_iniciar --rede-dns 127.0.0.3:53
verificar_igual "before the portal: SERVFAIL" "SERVFAIL" "$(consultar www.exemplo.test)"
verificar "nothing is let through before 10 s of failures" eval '! dns_rede_viu www.exemplo.test'

# Windows keeps asking for its test name; after 10 s of failures the probe finds the portal.
verificar "within 30 s the probe name resolves through the network" \
  esperar_consulta www.msftconnecttest.com "NOERROR $PORTAL_IP" 30
verificar_igual "the portal's host resolves" "NOERROR $PORTAL_IP" "$(consultar portal.hotel.test)"
verificar_igual "letter case aside" "NOERROR $PORTAL_IP" "$(consultar Portal.Hotel.TEST)"
verificar_igual "the other test names too" "NOERROR $PORTAL_IP" "$(consultar dns.msftncsi.com)"
verificar_igual "another name stays SERVFAIL" "SERVFAIL" "$(consultar www.exemplo.test)"
verificar_igual "a name under the portal's stays SERVFAIL" "SERVFAIL" \
  "$(consultar cdn.portal.hotel.test)"
verificar "the network DNS saw no query for the other names" \
  eval '! dns_rede_viu www.exemplo.test && ! dns_rede_viu cdn.portal.hotel.test'
verificar "the log says when it began, naming the portal" \
  log_tem "portal cativo: início (portal portal.hotel.test)"

# The login done: the resolver can be reached again.
verificar "stand-in started" standin_iniciar
verificar "within a few seconds a name goes through the stand-in again" \
  esperar_consulta www.exemplo.test "NOERROR 192.0.2.1" 5
# The stand-in knows only names under exemplo.test and answers NXDOMAIN for others; the network's
# server would have answered with the portal's address.
vistas_antes=$(dns_rede_contar portal.hotel.test)
verificar_igual "the portal's host goes through the stand-in too" "NXDOMAIN" \
  "$(consultar portal.hotel.test)"
verificar_igual "and the probe name" "NXDOMAIN" "$(consultar www.msftconnecttest.com)"
verificar_igual "the network DNS heard nothing more of the portal" "$vistas_antes" \
  "$(dns_rede_contar portal.hotel.test)"
verificar "the log says it ended, and why" log_tem "portal cativo: fim (encaminhamento voltou)"
concluir

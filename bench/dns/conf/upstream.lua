-- The benchmark's DNS-over-HTTPS upstream: dnsdist as a DoH server that makes up every answer
-- itself, so that no resolver behind it sets the pace. rodar.sh fills in the @NAMES@.
--   NAME.bench.test       A 192.0.2.1, TTL 300 (kept 60 s by the proxies' caches)
--   dns.tessora.test      A 127.0.0.2 (how dnss and dnscrypt-proxy find the upstream)
--   . NS                  one root server name (some clients ask it when they start)
--   anything else         NXDOMAIN
setSecurityPollSuffix("")
setKey("@CHAVE_CONSOLE@")
controlSocket("127.0.0.2:5199")
setConsoleACL({"127.0.0.0/8"})
setACL({"127.0.0.0/8"})
setMaxUDPOutstanding(65535)

-- Plain DNS beside the DoH port, for the peers' bootstrap lookups.
addLocal("127.0.0.2:53")
for _ = 1, @FIOS_DOH@ do
  addDOHLocal("127.0.0.2:443", "@CERT@", "@CHAVE@", "/dns-query",
              {reusePort=true, idleTimeout=60, serverTokens="bench"})
end

addAction(QNameRule("dns.tessora.test."), SpoofAction("127.0.0.2", {ttl=300}))
addAction("bench.test.", SpoofAction("192.0.2.1", {ttl=300}))
addAction(AndRule({QNameRule("."), QTypeRule(DNSQType.NS)}),
          SpoofRawAction("\001a\012root-servers\003net\000", {ttl=300}))
addAction(AllRule(), RCodeAction(DNSRCode.NXDOMAIN))

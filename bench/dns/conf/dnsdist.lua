-- Peer: dnsdist forwarding plain DNS to the upstream over DoH (HTTP/2), with a packet cache as
-- close to the proxy's as it allows: 2000 entries, answers kept at most 60 s, no stale answers.
setSecurityPollSuffix("")
setACL({"127.0.0.0/8"})
setMaxUDPOutstanding(65535)
addLocal("127.0.0.1:@PORTA@")
newServer({address="127.0.0.2:443", tls="openssl", subjectName="dns.tessora.test",
           dohPath="/dns-query", caStore="@CA@", validateCertificates=true,
           checkName="saude.bench.test.", checkInterval=5, maxInFlight=1000})
local cache = newPacketCache(2000, {maxTTL=60, minTTL=0, temporaryFailureTTL=0, staleTTL=0,
                                    numberOfShards=1})
getPool(""):setCache(cache)

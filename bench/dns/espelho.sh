# shellcheck shell=bash
# Sourced by the benchmark scripts that fetch from Debian's archive outside the machine's own apt
# configuration: the archive's address is taken from that configuration, so the scripts reach their
# packages through whatever mirror this machine already uses.
#
#   espelho_debian    prints the first Debian archive URI: the URIs: of the first enabled deb822
#                     entry of type deb under /etc/apt/sources.list.d/ (security suites skipped),
#                     else the first "deb" line of /etc/apt/sources.list; exit status 1 when neither
#                     names one.

espelho_debian() {
  local uri=""
  local f
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    uri=$(awk '
      BEGIN { RS = ""; FS = "\n" }
      {
        tipos = ""; uris = ""; suites = ""; ativo = 1
        for (i = 1; i <= NF; i++) {
          if ($i ~ /^[Tt]ypes:/) tipos = $i
          else if ($i ~ /^URIs:/) { uris = $i; sub(/^URIs:[ \t]*/, "", uris) }
          else if ($i ~ /^[Ss]uites:/) suites = $i
          else if ($i ~ /^[Ee]nabled:[ \t]*[Nn][Oo]/) ativo = 0
        }
        if (!ativo || tipos !~ /[ \t:]deb([ \t]|$)/ || uris == "" || suites ~ /-security/) next
        split(uris, u, /[ \t]+/)
        print u[1]
        exit
      }' "$f")
    [ -n "$uri" ] && break
  done
  if [ -z "$uri" ] && [ -f /etc/apt/sources.list ]; then
    # "deb [options] URI suite components": the URI is the first word that is not an option.
    uri=$(awk '
      $1 == "deb" {
        i = 2
        if ($i ~ /^\[/) { while (i <= NF && $i !~ /\]$/) i++; i++ }
        if ($(i + 1) ~ /-security/) next
        print $i
        exit
      }' /etc/apt/sources.list)
  fi
  [ -n "$uri" ] || return 1
  printf '%s\n' "${uri%/}"
}

# The resource and control ids as shell variables of the names in
# resources/resource.h (IDC_EXIT=1031, ...), read from that file so that no
# shell script writes a number of its own. Source it; it reads the header
# once. The driver refuses an empty id, so a misspelt name fails the check
# that uses it instead of addressing control 0.
ids_load() { # ids_load [HEADER]
  local header="${1:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/resources/resource.h}"
  local name value n=0
  while read -r name value; do
    printf -v "$name" '%s' "$value"
    n=$((n + 1))
  done < <(sed -n 's/^#define[[:space:]]\{1,\}\(ID[A-Z0-9_]*\)[[:space:]]\{1,\}\([0-9]\{1,\}\)[[:space:]]*$/\1 \2/p' "$header")
  [ "$n" -gt 0 ] || { echo "no ids in $header" >&2; return 1; }
}
ids_load

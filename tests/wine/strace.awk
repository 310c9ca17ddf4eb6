# Turns an `strace -f -xx -s 600` log into the events the tests look at:
#   CMD <text>    a well-formed 512-byte command block was written (any fd)
#   BAD <text>    a 512-byte write that starts like a command block but is not
#                 one ("COMMANDLINE:", text, CR, zero bytes to the end)
#   OPEN <path> <flags>   an open of a file (paths decoded)
# Texts are escaped as devsim's log escapes them: \r, \\, \xHH.
BEGIN {
  for (i = 0; i < 256; i++) hexval[sprintf("%02x", i)] = i
  prefix = "434f4d4d414e444c494e453a"
}
function unhex(h,   i, n, b, v, out) {
  out = ""
  n = length(h) / 2
  for (i = 1; i <= n; i++) {
    b = substr(h, 2 * i - 1, 2)
    v = hexval[b]
    if (b == "0d") out = out "\\r"
    else if (b == "0a") out = out "\\n"
    else if (b == "5c") out = out "\\\\"
    else if (v >= 32 && v < 127) out = out sprintf("%c", v)
    else out = out "\\x" b
  }
  return out
}
/ (write|pwrite64)\(/ {
  if (!match($0, /"(\\x[0-9a-f][0-9a-f])*"/)) next
  h = substr($0, RSTART + 1, RLENGTH - 2)
  gsub(/\\x/, "", h)
  if (length(h) != 1024 || substr(h, 1, 24) != prefix) next
  last = 512
  while (last > 12 && substr(h, 2 * last - 1, 2) == "00") last--
  ok = (last > 12 && substr(h, 2 * last - 1, 2) == "0d")
  body = substr(h, 25, 2 * (last - 13))
  if (!ok) body = substr(h, 25, 2 * (last - 12))
  print (ok ? "CMD" : "BAD") "\t" unhex(body)
  next
}
/ open(at)?\(/ {
  if (!match($0, /"(\\x[0-9a-f][0-9a-f])*"/)) next
  h = substr($0, RSTART + 1, RLENGTH - 2)
  rest = substr($0, RSTART + RLENGTH)
  gsub(/\\x/, "", h)
  flags = rest
  sub(/^, */, "", flags)
  sub(/[,)].*$/, "", flags)
  print "OPEN\t" unhex(h) "\t" flags
}

// Bytes of a string as a C++ literal: printable ASCII kept, everything else octal-escaped
// (so no trigraph, quote or backslash survives and any byte sequence is safe).
export function cLiteral(s) {
  let out = '"'
  for (const b of Buffer.from(s, 'utf8')) {
    const c = String.fromCharCode(b)
    if (b >= 0x20 && b < 0x7f && c !== '"' && c !== '\\' && c !== '?') out += c
    else out += '\\' + b.toString(8).padStart(3, '0')
  }
  return out + '"'
}

// Converts the rank lists of the tiktoken encoder files into compact binary blobs that
// the library embeds, plus a header with each encoding's pattern and special tokens.
// Reads the JSON data files only.
//
//   node tiktoken_blob.js <encoders dir> <output dir>
//
// Blob layout (little-endian): "TKV1", u32 n (largest rank + 1), u32 offsets[n + 1],
// then the token bytes in rank order. Token r is pool[offsets[r], offsets[r + 1]); an
// empty span means no token has rank r (the rank of a special token).
'use strict';
const fs = require('fs');
const path = require('path');

const [, , encDir, outDir] = process.argv;
if (!encDir || !outDir) {
  console.error('usage: tiktoken_blob.js <encoders dir> <output dir>');
  process.exit(2);
}
fs.mkdirSync(outDir, { recursive: true });

function load(name) {
  return JSON.parse(fs.readFileSync(path.join(encDir, name + '.json'), 'utf8'));
}

// Lines "! <first rank> <b64> <b64> ...", ranks consecutive within a line.
function ranks(enc) {
  const tokens = [];
  for (const line of enc.bpe_ranks.split('\n')) {
    if (!line.trim()) continue;
    const f = line.split(' ');
    let r = Number(f[1]);
    if (!Number.isInteger(r) || r < 0) throw new Error('bad rank line: ' + line.slice(0, 40));
    for (const b64 of f.slice(2)) {
      if (tokens[r] !== undefined) throw new Error('rank given twice: ' + r);
      tokens[r++] = Buffer.from(b64, 'base64');
    }
  }
  return tokens;
}

function writeIfChanged(file, data) {
  if (fs.existsSync(file) && Buffer.compare(fs.readFileSync(file), Buffer.from(data)) === 0) return;
  fs.writeFileSync(file, data);
}

function blob(tokens) {
  const n = tokens.length;
  const head = Buffer.alloc(8 + 4 * (n + 1));
  head.write('TKV1', 0, 'latin1');
  head.writeUInt32LE(n, 4);
  let off = 0;
  const parts = [];
  for (let r = 0; r < n; r++) {
    head.writeUInt32LE(off, 8 + 4 * r);
    const t = tokens[r];
    if (t) {
      parts.push(t);
      off += t.length;
    }
  }
  head.writeUInt32LE(off, 8 + 4 * n);
  return Buffer.concat([head, ...parts]);
}

// Rank lists shared by several encodings are stored once.
const lists = {
  r50k: 'r50k_base',
  p50k: 'p50k_base',
  cl100k: 'cl100k_base',
  o200k: 'o200k_base',
};
for (const [id, file] of Object.entries(lists)) {
  writeIfChanged(path.join(outDir, id + '.bin'), blob(ranks(load(file))));
}

// The encodings' patterns and special tokens, as C++ data.
const encodings = ['gpt2', 'r50k_base', 'p50k_base', 'p50k_edit', 'cl100k_base', 'o200k_base'];
let h = '// Generated from the tiktoken encoder files. Do not edit.\n#pragma once\n\n';
for (const e of encodings) {
  const enc = load(e);
  const id = e.replace(/_base$/, '');
  if (enc.pat_str.includes(')TIK"')) throw new Error('pattern breaks the raw literal');
  h += `inline constexpr char kTiktokenPattern_${id}[] = R"TIK(${enc.pat_str})TIK";\n`;
  h += `inline constexpr SpecialTokenDef kTiktokenSpecials_${id}[] = {\n`;
  for (const [text, rank] of Object.entries(enc.special_tokens)) {
    if (!/^[\x20-\x7e]+$/.test(text) || /["\\]/.test(text)) throw new Error('odd special token');
    h += `    {"${text}", ${rank}},\n`;
  }
  h += '};\n';
}
writeIfChanged(path.join(outDir, 'tiktoken_meta.inc'), h);

// The assembler file that embeds the blobs.
let s = '// Generated. Embeds the byte-pair rank blobs.\n';
s += '#if defined(__APPLE__)\n#define SYM(x) _##x\n#define HIDE .private_extern\n';
s += '  .section __TEXT,__const\n#else\n#define SYM(x) x\n#define HIDE .hidden\n';
s += '  .section .rodata\n#endif\n';
for (const id of Object.keys(lists)) {
  const file = path.resolve(outDir, id + '.bin').replace(/\\/g, '/');
  s += `  .globl SYM(tersify_vocab_${id})\n  HIDE SYM(tersify_vocab_${id})\n`;
  s += `  .globl SYM(tersify_vocab_${id}_end)\n  HIDE SYM(tersify_vocab_${id}_end)\n`;
  s += `  .balign 16\nSYM(tersify_vocab_${id}):\n  .incbin "${file}"\nSYM(tersify_vocab_${id}_end):\n`;
  s += '  .byte 0\n';
}
s += '#if defined(__linux__) && defined(__ELF__)\n  .section .note.GNU-stack,"",%progbits\n#endif\n';
writeIfChanged(path.join(outDir, 'tiktoken_vocab.S'), s);

// Converts the trigram profiles (data.js) and script expressions (expressions.js) of the
// franc package into a C++ header of constant tables. The package files are read as text
// and parsed here; none of their code is loaded or run.
//
//   node franc_to_cpp.mjs <data.js> <expressions.js> <out.h>
import {readFileSync, writeFileSync, renameSync} from 'node:fs'
import {cLiteral} from './c_literal.mjs'

const [dataPath, exprPath, outPath] = process.argv.slice(2)
if (!outPath) {
  console.error('usage: franc_to_cpp.mjs <data.js> <expressions.js> <out.h>')
  process.exit(2)
}

// data.js: `  Script: {` opens a group, `    lang: '...'` is one profile.
const profiles = []
let script = null
for (const line of readFileSync(dataPath, 'utf8').split('\n')) {
  let m
  if ((m = /^  ([A-Za-z]+): \{\s*$/.exec(line))) {
    script = m[1]
  } else if ((m = /^    ([a-z]{3}): '([^'\\]*)',?\s*$/.exec(line))) {
    if (!script) throw new Error('profile outside a script group: ' + m[1])
    profiles.push({script, code: m[1], trigrams: m[2]})
  } else if (/^    \S/.test(line)) {
    throw new Error('unexpected line in data.js: ' + line.slice(0, 60))
  }
}
if (profiles.length < 100) throw new Error('too few profiles: ' + profiles.length)

// expressions.js: `  name: /source/g` (the literal may sit on the next line). Each source
// is a character-class pattern over UTF-16 code units; it is compiled as a pattern (not
// evaluated as code) and expanded into code point ranges.
const exprText = readFileSync(exprPath, 'utf8')
const scripts = []
const re = /^  ([A-Za-z]+):\s*\/((?:[^\/\\\n]|\\.)+)\/g,?\s*$/gm
let m
while ((m = re.exec(exprText))) {
  const pattern = new RegExp('^(?:' + m[2] + ')$')
  const ranges = []
  for (let cp = 0; cp <= 0x10ffff; cp++) {
    if (cp >= 0xd800 && cp <= 0xdfff) continue
    if (pattern.test(String.fromCodePoint(cp))) {
      const last = ranges[ranges.length - 1]
      if (last && last[1] === cp - 1) last[1] = cp
      else ranges.push([cp, cp])
    }
  }
  scripts.push({name: m[1], ranges})
}
if (scripts.length < 20) throw new Error('too few script expressions: ' + scripts.length)

let out = '// Generated from the franc package data by scripts/franc_to_cpp.mjs. Do not edit.\n'
out += '#pragma once\n#include <cstdint>\n\nnamespace tersify::franc_data {\n\n'
out += 'struct Profile { const char* script; const char* code; const char* trigrams; };\n'
out += 'struct Range { uint32_t first, last; };\n'
out += 'struct Script { const char* name; const Range* ranges; unsigned count; };\n\n'
out += '// Trigrams most frequent first, separated by "|".\n'
out += 'inline constexpr Profile kProfiles[] = {\n'
for (const p of profiles) {
  out += `  {${cLiteral(p.script)}, ${cLiteral(p.code)}, ${cLiteral(p.trigrams)}},\n`
}
out += '};\n\n'
for (const s of scripts) {
  out += `inline constexpr Range kRanges_${s.name}[] = {`
  s.ranges.forEach((r, i) => {
    out += (i % 6 === 0 ? '\n  ' : ' ') + `{0x${r[0].toString(16)}, 0x${r[1].toString(16)}},`
  })
  out += '\n};\n'
}
out += '\n// Script expressions in their order of precedence.\ninline constexpr Script kScripts[] = {\n'
for (const s of scripts) {
  out += `  {${cLiteral(s.name)}, kRanges_${s.name}, ${s.ranges.length}},\n`
}
out += '};\n\n}  // namespace tersify::franc_data\n'

writeFileSync(outPath + '.tmp', out)
renameSync(outPath + '.tmp', outPath)

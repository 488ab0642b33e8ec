// Converts the per-language lists of the stopword package (src/stopwords_<iso639-3>.js:
// a license comment, then `const <code> = [ 'word', ... ]`) into a C++ header of constant
// lists keyed by two-letter code. The files are read as text and parsed here; none of
// their code is loaded or run. Words named in the exclusion file are removed.
//
//   node stopwords_to_cpp.mjs <package src dir> <exclusions.txt> <out.h>
import {readFileSync, writeFileSync, renameSync} from 'node:fs'
import {join} from 'node:path'
import {cLiteral} from './c_literal.mjs'

const [srcDir, exclusionsPath, outPath] = process.argv.slice(2)
if (!outPath) {
  console.error('usage: stopwords_to_cpp.mjs <package src dir> <exclusions.txt> <out.h>')
  process.exit(2)
}

// Two-letter code used by the library -> file code of the package. Norwegian serves the
// BM25 tokenizer; every other language without a list falls back to English at run time.
const kCodes = {
  ar: 'ara', cs: 'ces', da: 'dan', de: 'deu', el: 'ell', en: 'eng', es: 'spa', fi: 'fin',
  fr: 'fra', hi: 'hin', hu: 'hun', id: 'ind', it: 'ita', ja: 'jpn', ko: 'kor', nl: 'nld',
  no: 'nob', pl: 'pol', pt: 'por', ro: 'ron', ru: 'rus', sv: 'swe', tr: 'tur', uk: 'ukr',
  vi: 'vie', zh: 'zho',
}

// One quoted JS string literal body -> its text (only the escapes such data uses).
function unquote(body, file) {
  return body.replace(/\\(u\{[0-9a-fA-F]+\}|u[0-9a-fA-F]{4}|x[0-9a-fA-F]{2}|.)/g, (_, e) => {
    if (e[0] === 'u') return String.fromCodePoint(parseInt(e.replace(/[u{}]/g, ''), 16))
    if (e[0] === 'x') return String.fromCodePoint(parseInt(e.slice(1), 16))
    if ('\'"\\`'.includes(e)) return e
    throw new Error(`${file}: unsupported escape \\${e}`)
  })
}

function parseList(file, iso3) {
  const text = readFileSync(file, 'utf8')
  const head = new RegExp(`(?:^|\\n)const\\s+${iso3}\\s*=\\s*\\[`).exec(text)
  if (!head) throw new Error(`${file}: no "const ${iso3} = [" found`)
  const notice = text.slice(0, head.index).trim()
  const words = []
  const token = /\s*(?:'((?:[^'\\\n]|\\.)*)'|"((?:[^"\\\n]|\\.)*)")\s*(,|\])/y
  token.lastIndex = head.index + head[0].length
  for (;;) {
    const m = token.exec(text)
    if (!m) {
      if (/^\s*\]/.test(text.slice(token.lastIndex))) break  // empty list or trailing comma
      throw new Error(`${file}: unexpected text near offset ${token.lastIndex}`)
    }
    words.push(unquote(m[1] ?? m[2], file))
    if (m[3] === ']') break
  }
  return {notice, words}
}

// Exclusion file: `<code> word word ...`, `#` starts a comment, lines may repeat a code.
function parseExclusions(file) {
  const out = new Map()
  for (const raw of readFileSync(file, 'utf8').split('\n')) {
    const line = raw.replace(/#.*/, '').trim()
    if (!line) continue
    const [code, ...words] = line.split(/\s+/)
    if (!(code in kCodes)) throw new Error(`${file}: unknown list code ${code}`)
    if (!out.has(code)) out.set(code, new Set())
    for (const w of words) out.get(code).add(w)
  }
  return out
}

const exclusions = parseExclusions(exclusionsPath)
const lists = []
for (const code of Object.keys(kCodes).sort()) {
  const iso3 = kCodes[code]
  const {notice, words} = parseList(join(srcDir, `stopwords_${iso3}.js`), iso3)
  const drop = exclusions.get(code) ?? new Set()
  const seen = new Set()
  const kept = []
  // Romanian text writes ș and ț with a comma below; the list has the older cedilla forms.
  const spelled = code === 'ro' ? words.flatMap((w) => [w, w.replace(/ş/g, 'ș').replace(/ţ/g, 'ț')]) : words
  for (const raw of spelled) {
    const w = raw.toLowerCase()
    // An entry with white space is a phrase; it can never equal one word of a text.
    if (!w || /\s/u.test(w) || seen.has(w)) continue
    seen.add(w)
    if (!drop.has(w)) kept.push(w)
  }
  for (const w of drop) {
    if (!seen.has(w)) throw new Error(`exclusion "${w}" is not in the ${code} list`)
  }
  if (kept.length < 20) throw new Error(`${code}: too few stop words (${kept.length})`)
  lists.push({code, iso3, notice, words: kept})
}

let out = '// Generated from the stopword package by scripts/stopwords_to_cpp.mjs. Do not edit.\n'
out += '//\n// Notices of the lists, as the package gives them:\n'
for (const l of lists) {
  out += `//\n// --- ${l.code} (stopwords_${l.iso3}.js) ---\n`
  for (const line of l.notice.split('\n')) {
    out += ('// ' + line.replace(/^\s*(\/\*+|\*\/|\/\/)\s?/, '').replace(/\*\/\s*$/, '')).trimEnd() + '\n'
  }
}
out += '\n#pragma once\n#include <string_view>\n\nnamespace tersify::stopword_data {\n\n'
out += 'using namespace std::string_view_literals;\n\n'
for (const l of lists) {
  out += `inline constexpr std::string_view k_${l.code}[] = {`
  l.words.forEach((w, i) => {
    out += (i % 8 === 0 ? '\n  ' : ' ') + cLiteral(w) + 'sv,'
  })
  out += '\n};\n'
}
out += '\nstruct List { std::string_view code; const std::string_view* words; unsigned count; };\n\n'
out += '// Sorted by code.\ninline constexpr List kLists[] = {\n'
for (const l of lists) {
  out += `  {"${l.code}"sv, k_${l.code}, sizeof(k_${l.code}) / sizeof(k_${l.code}[0])},\n`
}
out += '};\n\n}  // namespace tersify::stopword_data\n'

writeFileSync(outPath + '.tmp', out)
renameSync(outPath + '.tmp', outPath)

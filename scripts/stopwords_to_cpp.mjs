// Converts the stopwords-iso collection (one JSON object: two-letter code -> word list)
// into a C++ header of constant lists. The JSON is parsed as data only.
//
//   node stopwords_to_cpp.mjs <stopwords-iso.json> <out.h>
import {readFileSync, writeFileSync, renameSync} from 'node:fs'
import {cLiteral} from './c_literal.mjs'

const [jsonPath, outPath] = process.argv.slice(2)
if (!outPath) {
  console.error('usage: stopwords_to_cpp.mjs <stopwords-iso.json> <out.h>')
  process.exit(2)
}

const lists = JSON.parse(readFileSync(jsonPath, 'utf8'))
const codes = Object.keys(lists)
  .filter((c) => /^[a-z]{2}$/.test(c) && Array.isArray(lists[c]) && lists[c].some((w) => typeof w === 'string' && w.length > 0))
  .sort()
if (codes.length < 25) throw new Error('too few stop-word lists: ' + codes.length)

let out = '// Generated from the stopwords-iso package by scripts/stopwords_to_cpp.mjs. Do not edit.\n'
out += '#pragma once\n#include <string_view>\n\nnamespace tersify::stopword_data {\n\n'
out += 'using namespace std::string_view_literals;\n\n'
for (const code of codes) {
  const words = lists[code].filter((w) => typeof w === 'string' && w.length > 0)
  out += `inline constexpr std::string_view k_${code}[] = {`
  words.forEach((w, i) => {
    out += (i % 8 === 0 ? '\n  ' : ' ') + cLiteral(w) + 'sv,'
  })
  out += '\n};\n'
}
out += '\nstruct List { std::string_view code; const std::string_view* words; unsigned count; };\n\n'
out += '// Sorted by code.\ninline constexpr List kLists[] = {\n'
for (const code of codes) {
  out += `  {"${code}"sv, k_${code}, sizeof(k_${code}) / sizeof(k_${code}[0])},\n`
}
out += '};\n\n}  // namespace tersify::stopword_data\n'

writeFileSync(outPath + '.tmp', out)
renameSync(outPath + '.tmp', outPath)

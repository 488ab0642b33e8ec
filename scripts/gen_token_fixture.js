#!/usr/bin/env node
// Regenerates tests/data/tokens/tiktoken_cases.json: token counts (and a hash of the
// token ids) of varied texts under all seven encodings, computed by the npm
// `tiktoken` package (the reference encoder compiled to wasm), used as an oracle.
//
//   node scripts/gen_token_fixture.js <tiktoken package dir> [output file]
//
// The package dir is the unpacked `package/` of tiktoken@1.0.22 (after a CMake
// configure: build-*/npm/tiktoken-1.0.22/package).
'use strict';
const fs = require('fs');
const path = require('path');

const pkg = process.argv[2];
if (!pkg) {
  console.error('usage: gen_token_fixture.js <tiktoken package dir> [output file]');
  process.exit(2);
}
const out = process.argv[3] ||
    path.join(__dirname, '..', 'tests', 'data', 'tokens', 'tiktoken_cases.json');
const tiktoken = require(path.resolve(pkg, 'tiktoken.cjs'));
const load = (name) =>
  JSON.parse(fs.readFileSync(path.join(pkg, 'encoders', name + '.json'), 'utf8'));

function harmonySpecials() {
  const named = {
    '<|startoftext|>': 199998, '<|endoftext|>': 199999, '<|return|>': 200002,
    '<|constrain|>': 200003, '<|channel|>': 200005, '<|start|>': 200006, '<|end|>': 200007,
    '<|message|>': 200008, '<|call|>': 200012, '<|endofprompt|>': 200018,
  };
  const taken = new Set(Object.values(named));
  const all = { ...named };
  for (let r = 200000; r <= 201087; r++) if (!taken.has(r)) all[`<|reserved_${r}|>`] = r;
  return all;
}

const encodings = {};
for (const name of ['o200k_base', 'cl100k_base', 'p50k_base', 'r50k_base', 'p50k_edit', 'gpt2']) {
  encodings[name] = { enc: tiktoken.get_encoding(name), specials: load(name).special_tokens };
}
{
  const o = load('o200k_base');
  const specials = harmonySpecials();
  encodings.o200k_harmony = { enc: new tiktoken.Tiktoken(o.bpe_ranks, specials, o.pat_str), specials };
}

// Deterministic pseudo-random numbers (xorshift32).
let seed = 0x2545f491;
function rnd(n) {
  seed ^= seed << 13; seed >>>= 0;
  seed ^= seed >>> 17;
  seed ^= seed << 5; seed >>>= 0;
  return seed % n;
}
function randomFrom(ranges, length) {
  let s = '';
  for (let i = 0; i < length; i++) {
    const [lo, hi] = ranges[rnd(ranges.length)];
    s += String.fromCodePoint(lo + rnd(hi - lo + 1));
  }
  return s;
}

const cases = [];
const add = (name, text) => cases.push({ name, text });
const addRun = (name, unit, repeat) => cases.push({ name, unit, repeat });

add('empty', '');
add('english', 'The quick brown fox jumps over the lazy dog. It\'s 5 o\'clock; they\'re ' +
    'late, we\'ve waited, I\'m tired and you\'ll see what I\'d do.\n\nSecond paragraph: ' +
    '"Quoted text", (parentheses), [brackets] and {braces} -- dashes... ellipses!?');
add('contractions_case', "IT'S THEY'RE WE'VE I'M YOU'LL I'D DON'T it'S It'Ll it'ſ K'S 's 't");
add('mixed_case_words', 'HTMLParser getURLForID XMLHttpRequest iOS McDonald ǅemal ʰello ABCdef abcDEF');
add('code_cpp', '#include <vector>\nint main(int argc, char** argv) {\n  std::vector<int> v{1, 2, 3};\n' +
    '  for (auto& x : v) x *= 2;  // double\n  return v.size() > 2 ? 0 : 1;\n}\n');
add('code_python', 'def fib(n: int) -> int:\n    """Return the n-th Fibonacci number."""\n' +
    '    a, b = 0, 1\n    for _ in range(n):\n        a, b = b, a + b\n    return a\n\n\n' +
    'if __name__ == "__main__":\n\tprint(fib(30))\r\n');
add('json', '{"id":12345,"name":"Widget","tags":["a","b"],"price":19.99,"nested":{"ok":true,' +
    '"url":"https://example.com/a/b?c=d&e=f#g","path":"C:\\\\Users\\\\x"}}');
add('numbers', '0 1 12 123 1234 12345 123456 3.14159 -42 1,000,000 1e10 0x1F ٣٤٥ ۱۲۳ ①②③ Ⅻ ½');
add('chinese', '我们今天去公园散步，天气非常好。人工智能正在改变世界！「引号」《书名》');
add('japanese', 'これは日本語の文章です。カタカナとひらがな、そして漢字が混ざっています。ｶﾀｶﾅ');
add('korean', '안녕하세요, 세계! 한국어 텍스트입니다. 숫자 123과 함께.');
add('arabic_hebrew', 'مرحبا بالعالم، هذا نص عربي. שלום עולם, זה טקסט בעברית.');
add('devanagari_thai', 'नमस्ते दुनिया। यह हिन्दी है। สวัสดีชาวโลก นี่คือภาษาไทย');
add('emoji', 'Family 👩‍👩‍👧‍👦 and 👨🏽‍💻 coder, flags 🇯🇵🇺🇸, heart ❤️ and 🏳️‍🌈 rainbow; 😀😃😄');
add('combining', 'e\u0301 a\u0308 n\u0303 Z\u0335\u0321a\u0337l\u0336g\u0334o\u0338 \u0301lead x\u20dd ' +
    'ﬁ ﬂ Ａｂｃ ＋');
add('unicode_spaces', 'a\u00a0b c\u180ed e\u0085f g\ufeffh \ufeffstart i\u2028j k\u3000l m\u202fn ' +
    '\u180e\u180e x\u0085\u0085 y\u00a0\u00a0z  \u2003 end\u200b zero\u200dwidth');
add('space_before_specialchars', ' \u180e \u0085 \u00a0 \ufeff\n\u0085\n\u180e\n \u00a0\n');
add('whitespace_mix', 'a  b   c    d\t\te\n\nf \n g\r\n\r\nh   \n   i\n\n\n   \n  j   ');
add('trailing_spaces', 'word   ');
add('leading_newlines', '\n\n\n  word\n');
add('punctuation_runs', '!!! ??? ... --- === +++ *** ### @@@ $$$ %%% ^^^ &&& ||| \\\\ /// ::: ;;; ,,,\n///\n');
add('url_paths', 'https://github.com/openai/tiktoken/blob/main/src/lib.rs#L10-L20 /usr/local/bin//x ../a/./b ~/.config');
add('markdown', '# Title\n\n- item one\n- item **two**\n\n```js\nconst x = `tpl ${y}`;\n```\n\n| a | b |\n|---|---|\n| 1 | 2 |\n');
add('latin_accents', 'Ça va? Über naïve façade, São Paulo, Ærøskøbing, İstanbul, Ωmega, Привет мир, Ελληνικά.');
add('partial_specials', '<|endoftext <|unknown|> <|<|endoftext|> |> <| <|endoftext|><|endoftext|> a<|fim_prefix|>b ' +
    '<|endofprompt|> <|startoftext|> <|reserved_200000|> <|reserved_200018|> <|start|><|message|>');
add('base64', Buffer.from(Array.from({ length: 3000 }, () => rnd(256))).toString('base64'));
add('hex', Array.from({ length: 400 }, () => rnd(256).toString(16).padStart(2, '0')).join(''));
add('random_ascii', randomFrom([[0x20, 0x7e], [0x0a, 0x0a], [0x09, 0x09]], 3000));
add('random_unicode', randomFrom([[0x20, 0x7e], [0xa0, 0x24f], [0x370, 0x3ff], [0x400, 0x4ff],
  [0x600, 0x6ff], [0x900, 0x97f], [0x2000, 0x206f], [0x2200, 0x22ff], [0x3040, 0x30ff],
  [0x4e00, 0x9fff], [0xac00, 0xd7a3], [0x1f300, 0x1f64f], [0x300, 0x36f]], 4000));
add('random_spaces', randomFrom([[0x20, 0x20], [0x0a, 0x0a], [0x0d, 0x0d], [0x09, 0x09],
  [0x85, 0x85], [0xa0, 0xa0], [0x180e, 0x180e], [0x3000, 0x3000], [0x61, 0x63], [0x21, 0x22]], 3000));
for (const [name, e] of Object.entries(encodings)) {
  add('specials_' + name, Object.keys(e.specials).join(' x'));
}
addRun('run_a', 'a', 12000);
addRun('run_space', ' ', 12000);
addRun('run_newline', '\n', 6000);
addRun('run_space_newline', ' \n', 4000);
addRun('run_digit', '7', 9000);
addRun('run_bang', '!', 8000);
addRun('run_e_acute', 'é', 6000);
addRun('run_han', '中', 6000);
addRun('run_emoji', '😀', 3000);
addRun('run_nbsp', '\u00a0', 6000);
addRun('run_ab', 'ab', 6000);
addRun('run_specialish', '<|', 4000);
addRun('run_endoftext', '<|endoftext|>', 500);
// Long pieces that older patterns keep as one chunk (digits, letters), merged block by
// block by the engine.
add('digit_run_random', randomFrom([[0x30, 0x39]], 16000));
add('letter_run_random', randomFrom([[0x61, 0x7a]], 16000));
add('mixed_case_run_random', randomFrom([[0x41, 0x5a], [0x61, 0x7a]], 12000));
add('digit_runs_separated', Array.from({ length: 6 }, (_, i) =>
  randomFrom([[0x30, 0x39]], 5000 + 997 * i)).join(' x '));
add('years_and_zeros', Array.from({ length: 1500 }, () =>
  ['2024', '1999', '000', '100', '0', '19', '2000'][rnd(7)]).join(''));
add('letters_few', randomFrom([[0x61, 0x63], [0x65, 0x65], [0x74, 0x74]], 16000));
addRun('run_digits_cycle', '1234567890', 1600);
addRun('run_zero_one', '01', 8000);
addRun('run_word', 'the', 5000);

function idsHash(ids) {
  let h = 0x811c9dc5;
  for (const id of ids) {
    for (let k = 0; k < 4; k++) {
      h ^= (id >>> (8 * k)) & 0xff;
      h = Math.imul(h, 0x01000193) >>> 0;
    }
  }
  return h >>> 0;
}

for (const c of cases) {
  const text = c.text !== undefined ? c.text : c.unit.repeat(c.repeat);
  c.counts = {};
  c.ids_fnv32 = {};
  for (const [name, e] of Object.entries(encodings)) {
    const ids = e.enc.encode(text, 'all');
    c.counts[name] = ids.length;
    c.ids_fnv32[name] = idsHash(ids);
  }
}
fs.mkdirSync(path.dirname(out), { recursive: true });
fs.writeFileSync(out, JSON.stringify({ cases }, null, 1) + '\n');
console.log(`wrote ${cases.length} cases to ${out}`);

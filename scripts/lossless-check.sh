#!/usr/bin/env bash
# Runs bench/lossless_check over a sample of real files from this machine: sources of
# every language with a bundled grammar, shell, build files, configs, certificates,
# Markdown, man pages, diffs, Debian copyright files and changelogs, tracebacks, and
# CRLF copies of some of them. The sample is deterministic (sorted lists, fixed stride),
# so two runs on the same machine compare.
#
#   scripts/lossless-check.sh [-b BUILD_DIR] [-n FILES_PER_KIND] [-j JOBS] [-k]
#
# -b  build directory holding bench/lossless_check (default: build)
# -n  files per kind (default 60)
# -j  parallel shards (default: half the cores)
# -k  keep the work directory (sample, counts, findings) and print its path
# Exit status: 0 when every text read back as it came (allowing the dedup collapse and
# compact JSON), 1 when some text was altered, 2 on a setup failure.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD="$ROOT/build"
PER_KIND=60
JOBS=$(( $(nproc) / 2 ))
KEEP=0
while getopts "b:n:j:k" opt; do
  case $opt in
    b) BUILD=$OPTARG ;;
    n) PER_KIND=$OPTARG ;;
    j) JOBS=$OPTARG ;;
    k) KEEP=1 ;;
    *) sed -n '8,13p' "$0"; exit 2 ;;
  esac
done
(( JOBS >= 1 )) || JOBS=1
BIN="$BUILD/bench/lossless_check"
[[ -x $BIN ]] || { echo "lossless-check: $BIN not built (cmake --build $BUILD --target lossless_check)" >&2; exit 2; }

"$BIN" --self-test > /dev/null || { "$BIN" --self-test >&2; echo "lossless-check: the checker's own readers fail" >&2; exit 2; }

WORK=$(mktemp -d "${TMPDIR:-/tmp}/lossless-check.XXXXXX")
cleanup() { (( KEEP )) || rm -rf "$WORK"; }
trap cleanup EXIT
GEN="$WORK/files"
mkdir -p "$GEN"
LIST="$WORK/list.tsv"
: > "$LIST"
export LC_ALL=C
gather_start=$(date +%s%N)

# Candidates on stdin (one path a line); keeps files of 1 byte to 256 KB, sorts them and
# takes PER_KIND at a fixed stride.
pick() {
  local kind=$1
  local all="$WORK/cand.$kind"
  grep -v -e '^$' -e '/build/' -e '/\.git/' | sort -u | tr '\n' '\0' |
    xargs -0 -r stat -L -c '%s %n' 2>/dev/null | awk '$1 > 0 && $1 <= 262144 { sub(/^[0-9]+ /, ""); print }' |
    sort > "$all" || true
  local n
  n=$(wc -l < "$all")
  (( n > 0 )) || return 0
  local stride=$(( n > PER_KIND ? n / PER_KIND : 1 ))
  awk -v s="$stride" -v m="$PER_KIND" -v k="$kind" '(NR - 1) % s == 0 && c < m { print k "\t" $0; c++ }' "$all" >> "$LIST"
}

# ---------------------------------------------------------------- sources

# The grammar packages ship bindings and scanners in several languages.
GRAMMARS="$GEN/grammars"
mkdir -p "$GRAMMARS"
for tgz in "$ROOT"/third_party/cache/tree-sitter-*.tgz; do
  [[ -f $tgz ]] || continue
  d="$GRAMMARS/$(basename "$tgz" .tgz)"
  mkdir -p "$d" && tar -xzf "$tgz" -C "$d" 2>/dev/null || true
done

# One walk of the machine; each kind then selects from it: sel ROOTS NAMES, both
# extended regular expressions (ROOTS on the path's start, NAMES on its last part).
INDEX="$WORK/index"
find /usr /etc /opt /root/.rustup "$ROOT" "$GRAMMARS" -xdev -type f -size +0c -size -257k 2>/dev/null |
  grep -v -e "^$ROOT/build" -e '/\.git/' > "$INDEX" || true
sel() { grep -E "^($1)" "$INDEX" | grep -E "/($2)\$" || true; }

ANY="/usr/|/opt/|/root/|$ROOT/|$GEN/"
sel "$ANY" '[^/]*\.c' | grep -v -e '/parser\.c$' | pick c
sel /usr/include '[^/]*\.h' | pick h
sel "$ANY" '[^/]*\.(cpp|cc|cxx|hpp|hh)' | pick cpp
sel "$ANY" '[^/]*\.cs' | grep -v -e /groff/ -e /vim/ | pick cs
sel "$ANY" '[^/]*\.go' | pick go
sel "$ANY" '[^/]*\.java' | pick java
sel "/usr/lib/node_modules|/usr/share/nodejs|/usr/share/javascript|$GRAMMARS" '[^/]*\.(js|mjs|cjs)' |
  grep -v '\.min\.js$' | pick js
sel "$ANY" '[^/]*\.ts' | grep -v '\.d\.ts$' | pick ts
sel "$ANY" '[^/]*\.d\.ts' | pick d.ts
sel "$ANY" '[^/]*\.tsx' | pick tsx
sel '/usr/lib/python3' '[^/]*\.py' | pick py
sel "$ANY" '[^/]*\.rb' | pick rb
sel "$ANY" '[^/]*\.rs' | pick rs
sel "$ANY" '[^/]*\.kts?' | pick kt
sel "$ANY" '[^/]*\.swift' | pick swift
sel "$ANY" '[^/]*\.zig' | pick zig
sel "$ANY" '[^/]*\.php' | pick php

# ---------------------------------------------------------------- build files, configs, data

sel "$ANY|/etc/" '[^/]*\.(sh|bash)' | pick sh
sel "$ANY" 'Makefile|GNUmakefile|[^/]*\.mk|Makefile\.[^/]*' | pick make
sel "$ANY" '[^/]*\.cmake|CMakeLists\.txt' | pick cmake
sel "$ANY|/etc/" '[^/]*\.sql' | pick sql
sel "$ANY|/etc/" '[^/]*\.ya?ml' | pick yaml
sel "$ANY|/etc/" '[^/]*\.toml' | pick toml
sel "$ANY|/etc/" '[^/]*\.(ini|cfg)' | pick ini
sel '/etc/|/usr/share/doc/' '[^/]*\.conf' | pick conf
sel "/usr/lib/node_modules|/usr/share|$ROOT/tests|$GRAMMARS" '[^/]*\.json' | pick json
sel /usr/share '[^/]*\.xml' | pick xml
sel "/usr/share/doc|/usr/lib/node_modules|$ROOT|$GRAMMARS" '[^/]*\.md' | pick md

# Certificate bundles: two or three PEM certificates one after the other.
PEM="$GEN/pem"
mkdir -p "$PEM"
mapfile -t CERTS < <(find /etc/ssl/certs -maxdepth 1 -name '*.pem' -type l -o -maxdepth 1 -name '*.pem' -type f 2>/dev/null | sort)
for (( i = 0, b = 0; i + 2 < ${#CERTS[@]}; i += 2 + (b % 2), b++ )); do
  out="$PEM/bundle-$b.pem"
  cat "${CERTS[i]}" "${CERTS[i + 1]}" > "$out"
  (( b % 2 )) && cat "${CERTS[i + 2]}" >> "$out"
done
find "$PEM" -type f | pick pem

# Man pages: rendered as a reader sees them, and the roff source.
MAN="$GEN/man"
mkdir -p "$MAN/rendered" "$MAN/roff"
mapfile -t PAGES < <(find /usr/share/man/man1 /usr/share/man/man5 /usr/share/man/man8 -maxdepth 1 -name '*.gz' -type f 2>/dev/null | sort)
if (( ${#PAGES[@]} )); then
  stride=$(( ${#PAGES[@]} / PER_KIND )); (( stride >= 1 )) || stride=1
  for (( i = 0; i < ${#PAGES[@]}; i += stride )); do printf '%s\0' "${PAGES[i]}"; done |
    MAN="$MAN" xargs -0 -r -n 1 -P "$JOBS" sh -c '
      name=$(basename "$1" .gz)
      zcat "$1" > "$MAN/roff/$name" 2>/dev/null || rm -f "$MAN/roff/$name"
      MANWIDTH=80 timeout 10 man -P cat -l "$1" > "$MAN/rendered/$name.txt" 2>/dev/null || rm -f "$MAN/rendered/$name.txt"
    ' sh
fi
find "$MAN/rendered" -type f | pick man
find "$MAN/roff" -type f | pick roff

# Unified diffs: one file per commit of this repository, and diff -u between versions
# of a file at successive commits.
DIFFS="$GEN/diff"
mkdir -p "$DIFFS/git" "$DIFFS/u"
REPO=/work/main
[[ -d $REPO/.git || -f $REPO/.git ]] || REPO=$ROOT
mapfile -t COMMITS < <(git -C "$REPO" rev-list --no-merges --reverse HEAD 2>/dev/null)
if (( ${#COMMITS[@]} )); then
  stride=$(( ${#COMMITS[@]} / PER_KIND )); (( stride >= 1 )) || stride=1
  for (( i = 0; i < ${#COMMITS[@]}; i += stride )); do
    git -C "$REPO" log -p -1 --no-color "${COMMITS[i]}" > "$DIFFS/git/commit-$i.diff" 2>/dev/null || true
    # The first file the commit changed that existed before it.
    f=$(git -C "$REPO" diff-tree --no-commit-id --name-only --diff-filter=M -r "${COMMITS[i]}" 2>/dev/null | head -1)
    [[ -n $f ]] || continue
    git -C "$REPO" show "${COMMITS[i]}^:$f" > "$WORK/a" 2>/dev/null || continue
    git -C "$REPO" show "${COMMITS[i]}:$f" > "$WORK/b" 2>/dev/null || continue
    diff -u --label "a/$f" --label "b/$f" "$WORK/a" "$WORK/b" > "$DIFFS/u/change-$i.diff" || true
  done
fi
find "$DIFFS/git" -type f | pick diff-git
find "$DIFFS/u" -type f | pick diff-u

# Debian package documents.
sel /usr/share/doc/ 'copyright' | awk -F/ 'NF == 6' | pick copyright
CHANGES="$GEN/changelog"
mkdir -p "$CHANGES"
mapfile -t LOGS < <(ls /usr/share/doc/*/changelog.Debian.gz 2>/dev/null | sort)
if (( ${#LOGS[@]} )); then
  stride=$(( ${#LOGS[@]} / PER_KIND )); (( stride >= 1 )) || stride=1
  for (( i = 0; i < ${#LOGS[@]}; i += stride )); do
    pkg=$(basename "$(dirname "${LOGS[i]}")")
    zcat "${LOGS[i]}" > "$CHANGES/$pkg.changelog" 2>/dev/null || true
  done
fi
find "$CHANGES" -type f | pick changelog

# ---------------------------------------------------------------- stack traces

TRACES="$GEN/traces"
mkdir -p "$TRACES"
py_trace() {  # name, program
  python3 -c "$2" > "$TRACES/$1.py.txt" 2>&1 || true
}
py_trace recursion 'def f(n): return f(n + 1)
f(0)'
py_trace chained 'import json
def load(s):
    try:
        return json.loads(s)
    except ValueError as e:
        raise RuntimeError("config unreadable") from e
def main():
    for s in ["{\"a\": 1}", "{\"b\": [1, 2,]}"]:
        load(s)
main()'
py_trace keyerror 'import collections
def lookup(table, key): return table[key]
def handler(req): return lookup({"id": 1, "name": "x"}, req["field"])
def dispatch(reqs): return [handler(r) for r in reqs]
dispatch([{"field": "id"}, {"field": "name"}, {"field": "owner"}])'
py_trace nested_group 'def a(): raise ValueError("bad value 1")
def b(): raise TypeError("bad type 2")
errs = []
for f in (a, b, a):
    try: f()
    except Exception as e: errs.append(e)
raise ExceptionGroup("three failures", errs)'
py_trace import 'import importlib
for m in ["os", "json", "no_such_module_here"]:
    importlib.import_module(m)'
py_trace asyncio 'import asyncio
async def fetch(i):
    await asyncio.sleep(0)
    if i == 3: raise ConnectionError(f"worker {i} lost connection")
    return i
async def main(): return await asyncio.gather(*(fetch(i) for i in range(5)))
asyncio.run(main())'
node_trace() {
  node -e "$2" > "$TRACES/$1.node.txt" 2>&1 || true
}
node_trace overflow 'function f(n) { return f(n + 1) + 1; } f(0);'
node_trace json 'const parse = (s) => JSON.parse(s); const load = (files) => files.map(parse); load(["{\"a\":1}", "{bad json}"]);'
node_trace typeerror 'class Store { constructor() { this.items = null; } add(x) { this.items.push(x); } }
function seed(s) { for (let i = 0; i < 3; i++) s.add(i); } seed(new Store());'
node_trace reject 'async function step(i) { if (i === 2) throw new Error("step " + i + " failed: timeout after 3000ms"); return i; }
async function run() { for (let i = 0; i < 5; i++) await step(i); } run();'
node_trace cause 'function read() { throw new Error("ENOENT: no such file or directory, open /etc/app.conf"); }
function init() { try { read(); } catch (e) { throw new Error("init failed", { cause: e }); } }
init();'
node_trace module 'require("./no/such/module/anywhere");'
find "$TRACES" -type f -name '*.py.txt' | pick traceback-py
find "$TRACES" -type f -name '*.node.txt' | pick traceback-node

# ---------------------------------------------------------------- CRLF copies

CRLF="$GEN/crlf"
mkdir -p "$CRLF"
for kind in py c js md conf yaml diff-git pem copyright man traceback-py; do
  awk -F'\t' -v k="$kind" '$1 == k { print $2 }' "$LIST" | awk 'NR % 6 == 1' | head -n 10 |
    while IFS= read -r f; do
      out="$CRLF/$kind-$(printf '%s' "$f" | cksum | cut -d' ' -f1)-$(basename "$f")"
      sed 's/\r$//; s/$/\r/' "$f" > "$out"
      printf 'crlf-%s\t%s\n' "$kind" "$out"
    done
done >> "$WORK/crlf.tsv"
cat "$WORK/crlf.tsv" >> "$LIST"

# ---------------------------------------------------------------- run

awk -v a="$gather_start" -v b="$(date +%s%N)" 'BEGIN { printf "lossless-check: sample gathered in %.1f s\n", (b - a) / 1e9 }' >&2
echo "lossless-check: $(wc -l < "$LIST") files in $(cut -f1 "$LIST" | sort -u | wc -l) kinds, $JOBS shards" >&2
start=$(date +%s%N)
pids=()
for (( s = 0; s < JOBS; s++ )); do
  "$BIN" --list "$LIST" --shard "$s/$JOBS" --counts "$WORK/counts.$s" --details "$WORK/altered.$s" \
    2> "$WORK/log.$s" &
  pids+=($!)
done
failed=0
for (( s = 0; s < JOBS; s++ )); do
  rc=0
  wait "${pids[s]}" || rc=$?
  (( rc <= 1 )) || { echo "lossless-check: shard $s failed ($rc):" >&2; cat "$WORK/log.$s" >&2; failed=1; }
done
end=$(date +%s%N)
(( failed == 0 )) || exit 2
cat "$WORK"/log.* | awk '{ c += $4; k += $7 } END { printf "lossless-check: %d files checked, %d skipped (empty, over 256 KB, NUL, not UTF-8)\n", c, k }' >&2
awk -v a="$start" -v b="$end" 'BEGIN { printf "lossless-check: checks took %.1f s\n", (b - a) / 1e9 }' >&2

cat "$WORK"/altered.* > "$WORK/altered.txt"
rc=0
"$BIN" --report "$WORK"/counts.* || rc=$?
if (( rc == 1 )); then
  echo
  echo "first altered texts (all $(grep -c '^ALTERED' "$WORK/altered.txt") findings in $WORK/altered.txt):"
  # One finding per kind, then the rest in order, up to 12.
  awk '/^ALTERED/ { n++; kind = $3 } { block[n] = block[n] $0 "\n"; k[n] = kind }
       END { for (i = 1; i <= n; i++) if (!(k[i] in seen)) { seen[k[i]] = 1; printf "%s", block[i]; if (++shown == 12) exit } }' \
    "$WORK/altered.txt"
fi
(( KEEP )) && echo "lossless-check: work directory $WORK" >&2
exit $rc

# tree-sitter runtime and the grammars of fenced code, from pinned npm tarballs. Only
# C sources are compiled; nothing from the packages is run. Each grammar ships its own
# tree_sitter/parser.h, so each is compiled with only its own src/ on the include path.
tersify_npm_package(tree-sitter 0.25.1
  07aeba8dd71630e7e72b2d4ca3bd2680c3471824100cc5ebff44e78a6ed0b6d3 TREE_SITTER_DIR)

set(_ts_lib "${TREE_SITTER_DIR}/vendor/tree-sitter/lib")

# The parser's progress callback sees parser actions only, but one action can gather
# thousands of nodes under a new one (an error node grows by copying its children into
# the next), or scan the parse table for every token of the grammar (error recovery).
# So that a parse can be bounded by counted work alone (see stages/lang_spec.cpp), the
# runtime is compiled from a copy of parser.c that adds up that work and reports it
# through ts_parser_counted_work(). Its lib.c is copied beside it so that lib.c includes
# the copies (parser.c, and stack.c below); the other sources come from the package.
function(_tersify_replace_once text_var from to)
  string(FIND "${${text_var}}" "${from}" first)
  string(FIND "${${text_var}}" "${from}" last REVERSE)
  if(first EQUAL -1 OR NOT first EQUAL last)
    message(FATAL_ERROR "tree-sitter runtime: the edit of '${from}' no longer applies")
  endif()
  string(REPLACE "${from}" "${to}" out "${${text_var}}")
  set(${text_var} "${out}" PARENT_SCOPE)
endfunction()

file(READ "${_ts_lib}/src/parser.c" _ts_parser)
_tersify_replace_once(_ts_parser [=[
  bool has_error;
};]=] [=[
  bool has_error;
  uint64_t counted_work;
};]=])
# A node gathered under a new one weighs about as much as four table lookups. Every
# function of parser.c that builds nodes has the parser as `self`; subtree.c, which
# defines them, comes after parser.c in lib.c.
_tersify_replace_once(_ts_parser [=[
#include "./wasm_store.h"
]=] [=[
#include "./wasm_store.h"

uint64_t ts_stack__counted_work(const Stack *self);
void ts_stack__reset_counted_work(Stack *self);

#define ts_subtree_new_node(symbol, children, production_id, language) \
  (self->counted_work += 4 * (children)->size, \
   ts_subtree_new_node(symbol, children, production_id, language))
#define ts_subtree_new_error_node(children, extra, language) \
  (self->counted_work += 4 * (children)->size, ts_subtree_new_error_node(children, extra, language))
]=])
# A scan of the parse table over every token of the grammar, for one stack version: in
# the sweep of all possible reductions, and in the search for a missing token.
_tersify_replace_once(_ts_parser [=[
    for (TSSymbol symbol = first_symbol; symbol < end_symbol; symbol++) {
      TableEntry entry;
      ts_language_table_entry(self->language, state, symbol, &entry);]=] [=[
    self->counted_work += end_symbol - first_symbol;
    uint32_t row[TS_ROW_CAPACITY];
    const uint32_t row_count =
      lookahead_symbol == 0 ? ts_parser__row_tokens(self->language, state, row) : UINT32_MAX;
    const uint32_t steps = row_count == UINT32_MAX ? (uint32_t)(end_symbol - first_symbol) : row_count;
    for (uint32_t step = 0; step < steps; step++) {
      TableEntry entry;
      if (row_count == UINT32_MAX) {
        ts_language_table_entry(self->language, state, (TSSymbol)(first_symbol + step), &entry);
      } else {
        const TSParseActionEntry *found = &self->language->parse_actions[row[step] & 0xFFFF];
        entry.action_count = found->entry.count;
        entry.actions = (const TSParseAction *)(found + 1);
      }]=])
_tersify_replace_once(_ts_parser [=[
    if (!did_insert_missing_token) {
      TSStateId state = ts_stack_state(self->stack, v);
      for (
        TSSymbol missing_symbol = 1;
        missing_symbol < (uint16_t)self->language->token_count;
        missing_symbol++
      ) {]=] [=[
    if (!did_insert_missing_token) {
      self->counted_work += self->language->token_count;
      TSStateId state = ts_stack_state(self->stack, v);
      uint32_t row[TS_ROW_CAPACITY];
      const uint32_t row_count = ts_parser__row_tokens(self->language, state, row);
      const uint16_t token_count = (uint16_t)self->language->token_count;
      const uint32_t steps = row_count != UINT32_MAX ? row_count : token_count > 1 ? token_count - 1u : 0u;
      for (uint32_t step = 0; step < steps; step++) {
        const TSSymbol missing_symbol = row_count == UINT32_MAX ? (TSSymbol)(1 + step) : (TSSymbol)(row[step] >> 16);
        TSStateId state_after_missing_symbol = row_count == UINT32_MAX
          ? ts_language_next_state(self->language, state, missing_symbol)
          : ts_parser__row_next_state(self->language, state, row[step]);]=])
_tersify_replace_once(_ts_parser [=[
        TSStateId state_after_missing_symbol = ts_language_next_state(
          self->language, state, missing_symbol
        );
        if (state_after_missing_symbol == 0]=] [=[
        if (state_after_missing_symbol == 0]=])
# Both scans look up every token in turn, and in a state of the compressed part of the
# table each lookup reads through the state's row, a few dozen to hundreds of entries:
# tokens x row, most of what error recovery spends. The tokens of the row, in order, go
# through the same steps: a token that is not in it has no action there, and the scans
# skip it.
_tersify_replace_once(_ts_parser [=[
static bool ts_parser__do_all_potential_reductions(]=] [=[
#define TS_ROW_CAPACITY 1024

// The tokens after the end of input that have an entry in `state`'s row, each with its
// entry in the low 16 bits, by token; UINT32_MAX for a state of the plain part of the
// table, a grammar of more than TS_ROW_CAPACITY tokens, or a row with a token twice.
static uint32_t ts_parser__row_tokens(const TSLanguage *language, TSStateId state, uint32_t *row) {
  if (state < language->large_state_count || language->token_count > TS_ROW_CAPACITY) return UINT32_MAX;
  uint64_t present[TS_ROW_CAPACITY / 64];
  uint16_t value_of[TS_ROW_CAPACITY];
  const uint32_t words = (language->token_count + 63) / 64;
  memset(present, 0, words * sizeof(uint64_t));
  const uint16_t *data =
    &language->small_parse_table[language->small_parse_table_map[state - language->large_state_count]];
  uint16_t group_count = *(data++);
  for (unsigned i = 0; i < group_count; i++) {
    uint16_t value = *(data++);
    uint16_t symbol_count = *(data++);
    for (unsigned j = 0; j < symbol_count; j++) {
      uint16_t symbol = *(data++);
      if (symbol == 0 || symbol >= language->token_count) continue;
      const uint64_t bit = (uint64_t)1 << (symbol % 64);
      if (present[symbol / 64] & bit) return UINT32_MAX;
      present[symbol / 64] |= bit;
      value_of[symbol] = value;
    }
  }
  uint32_t count = 0;
  for (uint32_t w = 0; w < words; w++) {
    for (uint64_t bits = present[w]; bits; bits &= bits - 1) {
      const uint32_t symbol = w * 64 + (uint32_t)__builtin_ctzll(bits);
      row[count++] = symbol << 16 | value_of[symbol];
    }
  }
  return count;
}

// ts_language_next_state for a token of `state`'s row, from its entry.
static TSStateId ts_parser__row_next_state(const TSLanguage *language, TSStateId state, uint32_t row_entry) {
  const TSParseActionEntry *entry = &language->parse_actions[row_entry & 0xFFFF];
  const uint32_t count = entry->entry.count;
  if (count > 0) {
    const TSParseAction action = ((const TSParseAction *)(entry + 1))[count - 1];
    if (action.type == TSParseActionTypeShift) return action.shift.extra ? state : action.shift.state;
  }
  return 0;
}

static bool ts_parser__do_all_potential_reductions(]=])

# An external scanner's state is read before each scan and written after each token; a
# scanner that keeps a stack (nested interpolations) makes it up to a kilobyte long.
_tersify_replace_once(_ts_parser [=[
    length = external_token.ptr->external_scanner_state.length;
  }
]=] [=[
    length = external_token.ptr->external_scanner_state.length;
  }
  self->counted_work += length / 8;
]=])
_tersify_replace_once(_ts_parser [=[
        external_scanner_state_len = ts_parser__external_scanner_serialize(self);
]=] [=[
        external_scanner_state_len = ts_parser__external_scanner_serialize(self);
        self->counted_work += external_scanner_state_len / 2;
]=])
_tersify_replace_once(_ts_parser [=[
  self->operation_count = 0;
  if (self->timeout_duration) {]=] [=[
  self->operation_count = 0;
  self->counted_work = 0;
  ts_stack__reset_counted_work(self->stack);
  if (self->timeout_duration) {]=])
string(APPEND _ts_parser [=[

#undef ts_subtree_new_node
#undef ts_subtree_new_error_node

uint64_t ts_parser_counted_work(const TSParser *self) {
  return self->counted_work + ts_stack__counted_work(self->stack);
}
]=])

# One action is beyond any count when it walks every path down a stack that merged
# versions have made into a lattice: popping the whole stack at the end of the input
# copied 42 million nodes over 24,000 paths for 8 KB of hostile C. At most 64 paths
# are walked at once already; this bounds the paths of one pop that collects nodes to
# 64 in all. Ordinary code, even under the wrong grammar, never has that many: its
# trees are the same.
file(READ "${_ts_lib}/src/stack.c" _ts_stack)
_tersify_replace_once(_ts_stack [=[
          if (self->iterators.size >= MAX_ITERATOR_COUNT) continue;
]=] [=[
          if (self->iterators.size >= MAX_ITERATOR_COUNT) continue;
          if (include_subtrees && self->iterators.size + self->slices.size >= MAX_ITERATOR_COUNT) continue;
]=])

# A pop that collects nodes keeps, for each path it walks, the nodes gathered so far,
# and one pop can walk a stack of a hundred thousand nodes: popping the whole stack at
# the end of 400 KB of hostile Swift took twice the parse's memory limit before the
# parser could look at the meter again. Once the meter is over (the parse is given up),
# such a pop walks one path: the paths past the first are dropped, as a path that stops
# without popping is, and none is forked. The first path goes on to its end, so a pop
# of the whole stack still gives a slice; callers get fewer slices, as when the limit
# on paths cut them.
_tersify_replace_once(_ts_stack [=[
  while (self->iterators.size > 0) {
    for (uint32_t i = 0, size = self->iterators.size; i < size; i++) {]=] [=[
  while (self->iterators.size > 0) {
    if (include_subtrees && ts_parse_meter && ts_parse_meter->over) {
      while (self->iterators.size > 1) {
        ts_subtree_array_delete(self->subtree_pool, &array_back(&self->iterators)->subtrees);
        self->iterators.size--;
      }
    }
    for (uint32_t i = 0, size = self->iterators.size; i < size; i++) {]=])
_tersify_replace_once(_ts_stack [=[
          if (include_subtrees && self->iterators.size + self->slices.size >= MAX_ITERATOR_COUNT) continue;
]=] [=[
          if (include_subtrees && self->iterators.size + self->slices.size >= MAX_ITERATOR_COUNT) continue;
          if (include_subtrees && ts_parse_meter && ts_parse_meter->over) continue;
]=])

# The stack's own work, which error recovery multiplies: nodes pushed, each step of a
# walk down the stack and the nodes it copies, and the entries a summary of the states
# below a version (recorded at each error) looks through. Counted by the stack, added
# to the parser's count by ts_parser_counted_work().
_tersify_replace_once(_ts_stack [=[
  StackNode *base_node;
  SubtreePool *subtree_pool;
};]=] [=[
  StackNode *base_node;
  SubtreePool *subtree_pool;
  uint64_t counted_work;
};]=])
_tersify_replace_once(_ts_stack [=[
  StackNode *new_node = stack_node_new(head->node, subtree, pending, state, &self->node_pool);
]=] [=[
  StackNode *new_node = stack_node_new(head->node, subtree, pending, state, &self->node_pool);
  self->counted_work += 8;
]=])
_tersify_replace_once(_ts_stack [=[
      StackAction action = callback(payload, iterator);
]=] [=[
      self->counted_work += 1;
      StackAction action = callback(payload, iterator);
]=])
_tersify_replace_once(_ts_stack [=[
        if (!should_stop) {
          ts_subtree_array_copy(subtrees, &subtrees);
        }]=] [=[
        if (!should_stop) {
          self->counted_work += subtrees.size;
          ts_subtree_array_copy(subtrees, &subtrees);
        }]=])
_tersify_replace_once(_ts_stack [=[
          ts_subtree_array_copy(next_iterator->subtrees, &next_iterator->subtrees);
]=] [=[
          self->counted_work += next_iterator->subtrees.size;
          ts_subtree_array_copy(next_iterator->subtrees, &next_iterator->subtrees);
]=])
_tersify_replace_once(_ts_stack [=[
  StackSummary *summary;
  unsigned max_depth;
} SummarizeStackSession;]=] [=[
  StackSummary *summary;
  unsigned max_depth;
  uint64_t scanned;
} SummarizeStackSession;]=])
_tersify_replace_once(_ts_stack [=[
    StackSummaryEntry entry = *array_get(session->summary, i);
]=] [=[
    session->scanned++;
    StackSummaryEntry entry = *array_get(session->summary, i);
]=])
_tersify_replace_once(_ts_stack [=[
  stack__iter(self, version, summarize_stack_callback, &session, -1);
]=] [=[
  stack__iter(self, version, summarize_stack_callback, &session, -1);
  self->counted_work += session.scanned;
]=])

# Releasing a node releases the nodes below it: along the first link in a loop, along
# the others by recursion, as deep as the stack when versions merged at every level
# (87,000 frames for 400 KB of hostile PHP, past an 8 MB stack). A list of the nodes
# still to release takes the place of the recursion.
_tersify_replace_once(_ts_stack [=[
recur:
  ts_assert(self->ref_count != 0);
  self->ref_count--;
  if (self->ref_count > 0) return;
]=] [=[
  StackNodeArray pending = array_new();
recur:
  ts_assert(self->ref_count != 0);
  self->ref_count--;
  if (self->ref_count > 0) goto next;
]=])
_tersify_replace_once(_ts_stack [=[
      if (link.subtree.ptr) ts_subtree_release(subtree_pool, link.subtree);
      stack_node_release(link.node, pool, subtree_pool);
]=] [=[
      if (link.subtree.ptr) ts_subtree_release(subtree_pool, link.subtree);
      array_push(&pending, link.node);
]=])
_tersify_replace_once(_ts_stack [=[
  if (first_predecessor) {
    self = first_predecessor;
    goto recur;
  }
}]=] [=[
  if (first_predecessor) {
    self = first_predecessor;
    goto recur;
  }
next:
  if (pending.size > 0) {
    self = array_pop(&pending);
    goto recur;
  }
  array_delete(&pending);
}]=])
string(APPEND _ts_stack [=[

uint64_t ts_stack__counted_work(const Stack *self) { return self->counted_work; }
void ts_stack__reset_counted_work(Stack *self) { self->counted_work = 0; }
]=])

# The lexer reads a chunk again from a character that the last chunk cut, and decodes
# what it gets, even nothing: a null chunk. get_column walks again from the start of
# the line, and a read refused on the way leaves the lexer there. A parse bounded by
# refusing reads can have either, anywhere in the code: an empty read is the end of the
# input, at the position the lexer was at.
file(READ "${_ts_lib}/src/lexer.c" _ts_lexer)
_tersify_replace_once(_ts_lexer [=[
    ts_lexer__get_chunk(self);
    chunk = (const uint8_t *)self->chunk;]=] [=[
    ts_lexer__get_chunk(self);
    if (!self->chunk_size) {
      self->lookahead_size = 1;
      self->data.lookahead = '\0';
      return;
    }
    chunk = (const uint8_t *)self->chunk;]=])
_tersify_replace_once(_ts_lexer [=[
    uint32_t goal_byte = self->current_position.bytes;
]=] [=[
    uint32_t goal_byte = self->current_position.bytes;
    Length goal_position = self->current_position;
]=])
_tersify_replace_once(_ts_lexer [=[
        if (ts_lexer__eof(_self)) break;
      }
    }
]=] [=[
        if (ts_lexer__eof(_self)) break;
      }
    }
    if (self->current_position.bytes < goal_byte) {
      self->current_position = goal_position;
      self->current_included_range_index = self->included_range_count;
      ts_lexer__clear_chunk(self);
      self->data.lookahead = '\0';
      self->lookahead_size = 1;
    }
]=])

# The lexer can run far between two parser actions: error recovery lexes again from
# each byte of a run it cannot place, each time as far as the run goes, and decodes
# every character on the way. And a parse's memory (stack versions, the nodes they
# hold, the tree) grows with no action to see it. A meter that the caller hangs on its
# thread around a parse counts both: every character the lexer advances over, and the
# bytes the runtime holds (each allocation carries its requested size before it, so
# the count is the same on every platform and allocator). Past its limits the meter is
# over: the lexer then sees the end of the input, and the caller cancels the parse.
file(READ "${_ts_lib}/src/alloc.c" _ts_alloc)
_tersify_replace_once(_ts_alloc [=[
#include <stdlib.h>
]=] [=[
#include <stdlib.h>
#include <stddef.h>
#include <stdint.h>

typedef struct TSParseMeter {
  uint64_t lexed;
  uint64_t lex_limit;
  uint64_t allocated;
  uint64_t allocations;
  int64_t held;
  int64_t peak;
  int64_t memory_limit;
  bool over;
} TSParseMeter;

static _Thread_local TSParseMeter *ts_parse_meter;

TSParseMeter *ts_parse_meter_swap(TSParseMeter *meter) {
  TSParseMeter *previous = ts_parse_meter;
  ts_parse_meter = meter;
  return previous;
}

static inline void ts_parse_meter__hold(int64_t bytes) {
  TSParseMeter *meter = ts_parse_meter;
  if (!meter) return;
  if (bytes > 0) {
    meter->allocated += (uint64_t)bytes;
    meter->allocations++;
  }
  meter->held += bytes;
  if (meter->held > meter->peak) meter->peak = meter->held;
  if (meter->held > meter->memory_limit) meter->over = true;
}

typedef union { size_t size; max_align_t align; } TSAllocHeader;
]=])
_tersify_replace_once(_ts_alloc [=[
static void *ts_malloc_default(size_t size) {
  void *result = malloc(size);
  if (size > 0 && !result) {]=] [=[
static void *ts_malloc_default(size_t size) {
  TSAllocHeader *header = size < SIZE_MAX - sizeof(TSAllocHeader) ? malloc(sizeof(TSAllocHeader) + size) : NULL;
  void *result = header ? header + 1 : NULL;
  if (header) {
    header->size = size;
    ts_parse_meter__hold((int64_t)size);
  }
  if (!result) {]=])
_tersify_replace_once(_ts_alloc [=[
static void *ts_calloc_default(size_t count, size_t size) {
  void *result = calloc(count, size);
  if (count > 0 && !result) {]=] [=[
static void *ts_calloc_default(size_t count, size_t size) {
  const size_t total = count * size;
  const bool fits = size == 0 || (count <= SIZE_MAX / size && total < SIZE_MAX - sizeof(TSAllocHeader));
  TSAllocHeader *header = fits ? calloc(1, sizeof(TSAllocHeader) + total) : NULL;
  void *result = header ? header + 1 : NULL;
  if (header) {
    header->size = total;
    ts_parse_meter__hold((int64_t)total);
  }
  if (!result) {]=])
_tersify_replace_once(_ts_alloc [=[
static void *ts_realloc_default(void *buffer, size_t size) {
  void *result = realloc(buffer, size);
  if (size > 0 && !result) {]=] [=[
static void *ts_realloc_default(void *buffer, size_t size) {
  if (!buffer) return ts_malloc_default(size);
  TSAllocHeader *old = (TSAllocHeader *)buffer - 1;
  const size_t old_size = old->size;
  TSAllocHeader *header =
    size < SIZE_MAX - sizeof(TSAllocHeader) ? realloc(old, sizeof(TSAllocHeader) + size) : NULL;
  void *result = header ? header + 1 : NULL;
  if (header) {
    header->size = size;
    ts_parse_meter__hold((int64_t)size - (int64_t)old_size);
  }
  if (!result) {]=])
_tersify_replace_once(_ts_alloc [=[
// Allow clients to override allocation functions dynamically]=] [=[
static void ts_free_default(void *buffer) {
  if (!buffer) return;
  TSAllocHeader *header = (TSAllocHeader *)buffer - 1;
  ts_parse_meter__hold(-(int64_t)header->size);
  free(header);
}

// Allow clients to override allocation functions dynamically]=])
_tersify_replace_once(_ts_alloc [=[
TS_PUBLIC void (*ts_current_free)(void *) = free;]=] [=[
TS_PUBLIC void (*ts_current_free)(void *) = ts_free_default;]=])
_tersify_replace_once(_ts_alloc [=[
  ts_current_free = new_free ? new_free : free;]=] [=[
  ts_current_free = new_free ? new_free : ts_free_default;]=])

# Each character the lexer advances over, and each start of a token, is counted; a
# meter that is over stops the lexer as the end of the input would.
_tersify_replace_once(_ts_lexer [=[
static void ts_lexer__do_advance(Lexer *self, bool skip) {
  if (self->lookahead_size) {]=] [=[
static void ts_lexer__do_advance(Lexer *self, bool skip) {
  TSParseMeter *meter = ts_parse_meter;
  if (meter && (++meter->lexed > meter->lex_limit || meter->over)) {
    meter->over = true;
    ts_lexer__clear_chunk(self);
    self->current_included_range_index = self->included_range_count;
    self->data.lookahead = '\0';
    self->lookahead_size = 1;
    return;
  }
  if (self->lookahead_size) {]=])
_tersify_replace_once(_ts_lexer [=[
  self->did_get_column = false;
  if (!ts_lexer__eof(&self->data)) {]=] [=[
  self->did_get_column = false;
  if (ts_parse_meter) ts_parse_meter->lexed += 4;
  if (!ts_lexer__eof(&self->data)) {]=])

# A meter that went over is seen at the next operation rather than up to a hundred later,
# so that a parse holds little more than its memory limit.
_tersify_replace_once(_ts_parser [=[
  if (
    self->operation_count == 0 &&
    (]=] [=[
  if (
    (self->operation_count == 0 || (ts_parse_meter && ts_parse_meter->over)) &&
    (]=])

# lib.c names the copies, so that a build made before a copy existed compiles it again.
set(_ts_copies alloc lexer parser stack)
file(READ "${_ts_lib}/src/lib.c" _ts_unity)
string(JOIN ".c, " _ts_names ${_ts_copies})
string(PREPEND _ts_unity "// Compiled with the edited copies beside it: ${_ts_names}.c\n")
set(_ts_runtime "${CMAKE_BINARY_DIR}/treesitter/runtime")
foreach(part IN LISTS _ts_copies ITEMS lib)
  if(part STREQUAL "lib")
    set(text "${_ts_unity}")
  else()
    set(text "${_ts_${part}}")
  endif()
  set(_ts_old "")
  if(EXISTS "${_ts_runtime}/${part}.c")
    file(READ "${_ts_runtime}/${part}.c" _ts_old)
  endif()
  if(NOT _ts_old STREQUAL text)
    file(WRITE "${_ts_runtime}/${part}.c" "${text}")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_ts_lib}/src/${part}.c")
endforeach()

add_library(tersify_treesitter STATIC "${_ts_runtime}/lib.c")
target_include_directories(tersify_treesitter
  PRIVATE "${_ts_lib}/src" PUBLIC "${_ts_lib}/include")
target_compile_definitions(tersify_treesitter PRIVATE _POSIX_C_SOURCE=200112L _DEFAULT_SOURCE)
set_target_properties(tersify_treesitter PROPERTIES
  C_STANDARD 11 C_STANDARD_REQUIRED ON C_EXTENSIONS OFF C_VISIBILITY_PRESET hidden)
target_compile_options(tersify_treesitter PRIVATE -w)

# tersify_ts_grammar(<npm name> <version> <sha256> <subdir or "."> [extra include dir])
function(tersify_ts_grammar name version sha256 subdir)
  string(MAKE_C_IDENTIFIER "${name}_${subdir}" id)
  tersify_npm_package(${name} ${version} ${sha256} dir)
  set(src "${dir}/${subdir}/src")
  set(files "${src}/parser.c")
  if(EXISTS "${src}/scanner.c")
    set(scanner "${src}/scanner.c")
    if(name STREQUAL "tree-sitter-swift")
      # The Swift scanner allocates its state with calloc(0, ...), so every access to
      # it runs past the allocation, and tests suppressor bits past 31 with an int
      # shift (undefined); compile a copy with both fixed.
      file(READ "${scanner}" text)
      set(fixed "${text}")
      foreach(fix IN ITEMS
          "calloc(0, sizeof(struct ScannerState))|calloc(1, sizeof(struct ScannerState))"
          "suppressing_symbols & 1 << suppressor|suppressing_symbols & 1ULL << suppressor")
        string(REPLACE "|" ";" pair "${fix}")
        list(GET pair 0 from)
        list(GET pair 1 to)
        string(FIND "${fixed}" "${from}" at)
        if(at EQUAL -1)
          message(FATAL_ERROR "${name}@${version}: scanner fix '${from}' no longer applies")
        endif()
        string(REPLACE "${from}" "${to}" fixed "${fixed}")
      endforeach()
      set(scanner "${CMAKE_BINARY_DIR}/treesitter/${id}/scanner.c")
      set(old "")
      if(EXISTS "${scanner}")
        file(READ "${scanner}" old)
      endif()
      if(NOT old STREQUAL fixed)
        file(WRITE "${scanner}" "${fixed}")
      endif()
    endif()
    list(APPEND files "${scanner}")
  endif()
  add_library(tersify_ts_${id} OBJECT ${files})
  target_include_directories(tersify_ts_${id} PRIVATE "${src}")
  if(ARGC GREATER 4)
    target_include_directories(tersify_ts_${id} PRIVATE "${dir}/${ARGV4}")
  endif()
  set_target_properties(tersify_ts_${id} PROPERTIES
    C_STANDARD 11 C_STANDARD_REQUIRED ON C_VISIBILITY_PRESET hidden)
  target_compile_options(tersify_ts_${id} PRIVATE -w)
  target_sources(tersify_treesitter PRIVATE $<TARGET_OBJECTS:tersify_ts_${id}>)
  set_property(GLOBAL APPEND PROPERTY TERSIFY_TS_GRAMMAR_TARGETS tersify_ts_${id})
endfunction()

tersify_ts_grammar(tree-sitter-c 0.24.1
  8e9ecd7687665d2fa1b3c07fbd1f4380b7d285850d6954629e2156e1b757451e .)
tersify_ts_grammar(tree-sitter-cpp 0.23.4
  615d152f70e7a6bed8f15a93c3c0c264c40dc71c1b6a1445646fff9439e776bc .)
tersify_ts_grammar(tree-sitter-c-sharp 0.23.5
  dde5d56fe441a7d64616462c8d741ab4af7874484de6aa74548ac5770c50c414 .)
tersify_ts_grammar(tree-sitter-go 0.25.0
  f7265544d6b297797dc3675c02b76fb182c177ce29fda10ac1f36e9ab33fd90e .)
tersify_ts_grammar(tree-sitter-java 0.23.5
  6b6c1b62605f9d8bb80efd2ebe5951a87b182faafa3eeb67c460a667818551b6 .)
tersify_ts_grammar(tree-sitter-javascript 0.25.0
  6214ce23d03aba525ba8edd6ca7caf365c969f2c2dbfc353e376ca54507ffb92 .)
tersify_ts_grammar(tree-sitter-typescript 0.23.2
  0fdf63c35930a75885145d75ee63cb879da2d49db9bfe454bd8e60b08ba778a1 typescript common)
tersify_ts_grammar(tree-sitter-typescript 0.23.2
  0fdf63c35930a75885145d75ee63cb879da2d49db9bfe454bd8e60b08ba778a1 tsx common)
tersify_ts_grammar(tree-sitter-python 0.25.0
  63b76b3fa8181fd79eaad4abcdb21e2babcb504dbfc7710a89934fa456d26096 .)
tersify_ts_grammar(tree-sitter-ruby 0.23.1
  1f0f0c100e31ddf650962ebb1f1fb8420bdbabccd49582f6e731ea7478db639d .)
tersify_ts_grammar(tree-sitter-rust 0.24.0
  4248da0b9ea40fec13ef010822e7b92a9d1ebdf74f6f2733539b1dbbb086c5bb .)
tersify_ts_grammar(@tree-sitter-grammars/tree-sitter-kotlin 1.1.0
  28916be3fdb0487dbd4fd0ea62281f969f15cab2bf13132ceb18d2fb167aa697 .)
tersify_ts_grammar(tree-sitter-swift 0.7.1
  abd89284f1b0f1375ba5efaa9ddf99ad4b16ac91fc7751ef10c5f013cca06f8c .)
tersify_ts_grammar(@tree-sitter-grammars/tree-sitter-zig 1.1.2
  2512a88611e400dbafb9cb79b247c7f2671ed034e1714b33df29712ee93e534c .)
tersify_ts_grammar(tree-sitter-php 0.24.2
  fdd22530d3845540ba74a1199d3f67204a608c99994bb423645d3f0cfdaead94 php_only common)

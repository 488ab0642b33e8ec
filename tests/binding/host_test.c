/* A foreign host written only from the wire format: loads libtersify by name, encodes
 * the arguments by hand, calls the exported symbols and checks the bytes that come back. */
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Mirrors the library's byte buffer by value. Buffers returned by the library are handed back to
   `buf_free`. */
typedef struct {
  uint64_t capacity;
  uint64_t len;
  uint8_t *data;
} Buf;
/* Borrowed bytes that `buf_from_bytes` copies into a library buffer. The 32-bit length limits a
   single copy. */
typedef struct {
  int32_t len;
  const uint8_t *data;
} Foreign;
/* Code 0 means success. These tests expect 1 when an encoded error value is returned and 2 for a
   plain-text failure, for example an argument that fails to decode. `error_buf` holds whichever
   applies. */
typedef struct {
  int8_t code;
  Buf error_buf;
} Status;

/* These pointers are filled by `sym` in `main` before any test calls them. */
static uint32_t (*contract_version)(void);
static uint16_t (*checksum_compress)(void);
static Buf (*fn_compress)(Buf, Buf, Buf, Status *);
static Buf (*buf_from_bytes)(Foreign, Status *);
static void (*buf_free)(Buf, Status *);
static Buf (*buf_alloc)(uint64_t, Status *);
static Buf (*buf_reserve)(Buf, uint64_t, Status *);

/* Failures are counted instead of aborting, so one run reports every failed check. */
static int failures = 0;
#define CHECK(cond)                                               \
  do {                                                            \
    if (!(cond)) {                                                \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      ++failures;                                                 \
    }                                                             \
  } while (0)

/* Exits with status 1 if a symbol is missing, since calling through a null pointer would crash. */
static void *sym(void *lib, const char *name) {
  void *p = dlsym(lib, name);
  if (!p) {
    fprintf(stderr, "missing symbol %s\n", name);
    exit(1);
  }
  return p;
}

/* Returns a library-owned copy. The tests never release buffers after passing them as arguments to
   `fn_compress`. */
static Buf from(const void *bytes, size_t n) {
  Status st = {0};
  Foreign f = {(int32_t)n, (const uint8_t *)bytes};
  Buf b = buf_from_bytes(f, &st);
  CHECK(st.code == 0);
  return b;
}

static void release(Buf b) {
  Status st = {0};
  buf_free(b, &st);
  CHECK(st.code == 0);
}

/* Encoders. */
static Buf provider_none(void) { return from("\0", 1); }
/* An Option tag of 1, then the value as a big-endian i32. For example, `v = 4` encodes as `01 00
   00 00 04`. */
static Buf provider_some(int32_t v) {
  uint8_t b[5] = {1, (uint8_t)(v >> 24), (uint8_t)(v >> 16), (uint8_t)(v >> 8), (uint8_t)v};
  return from(b, 5);
}
/* A single zero byte is the absent Option. */
static Buf preset_none(void) { return from("\0", 1); }
/* A tag of 1, a big-endian 32-bit length, then the bytes with no NUL. "SAFE" encodes as `01 00 00
   00 04 53 41 46 45`. */
static Buf preset_some(const char *s) {
  size_t n = strlen(s);
  uint8_t *b = malloc(5 + n);
  b[0] = 1;
  b[1] = (uint8_t)(n >> 24);
  b[2] = (uint8_t)(n >> 16);
  b[3] = (uint8_t)(n >> 8);
  b[4] = (uint8_t)n;
  memcpy(b + 5, s, n);
  Buf r = from(b, 5 + n);
  free(b);
  return r;
}

/* Decoder over a returned buffer. */
typedef struct {
  /* `p` is the read cursor, `left` the number of bytes remaining, and `bad` a sticky flag for any
     short or invalid read. */
  const uint8_t *p;
  size_t left;
  int bad;
} Reader;
/* Reads `n` bytes as a big-endian value. On a short read it sets `bad` and zeroes `left`, so every
   later read also fails and returns 0. */
static uint64_t rd_be(Reader *r, int n) {
  uint64_t v = 0;
  if (r->left < (size_t)n) {
    r->bad = 1;
    r->left = 0;
    return 0;
  }
  for (int i = 0; i < n; ++i) v = (v << 8) | r->p[i];
  r->p += n;
  r->left -= (size_t)n;
  return v;
}
static uint8_t rd_u8(Reader *r) { return (uint8_t)rd_be(r, 1); }
static uint64_t rd_u64(Reader *r) { return rd_be(r, 8); }
/* Reinterprets the 32 bits as signed, so a length above `INT32_MAX` reads as negative. */
static int32_t rd_i32(Reader *r) { return (int32_t)(uint32_t)rd_be(r, 4); }
/* Reads a length-prefixed text into a fresh NUL-terminated string. */
static char *rd_text(Reader *r) {
  /* A negative or oversized length marks the reader bad but still returns a heap string, so
     callers can always call `free`. */
  int32_t n = rd_i32(r);
  if (n < 0 || (size_t)n > r->left) {
    r->bad = 1;
    return strdup("");
  }
  char *s = malloc((size_t)n + 1);
  memcpy(s, r->p, (size_t)n);
  s[n] = 0;
  r->p += n;
  r->left -= (size_t)n;
  return s;
}

/* The input spacing differs from the compact form below, which is the exact JSON text expected
   back from the safe preset. */
static const char kChat[] =
    "{\"model\": \"gpt-4o\", \"messages\": [{\"role\": \"system\", \"content\": \"You are terse.\"},"
    " {\"role\": \"user\", \"content\": \"Say hi.\"}]}";
static const char kChatCompact[] =
    "{\"model\":\"gpt-4o\",\"messages\":[{\"role\":\"system\",\"content\":\"You are terse.\"},"
    "{\"role\":\"user\",\"content\":\"Say hi.\"}]}";

/* Compares against the fixed contract version and function checksum that this hand-written
   encoding assumes. */
static void test_contract(void) {
  CHECK(contract_version() == 30);
  CHECK(checksum_compress() == 52657);
}

/* Decodes the reply in wire order. The fields are: JSON, provider, the Option tag and the model,
   the tokenizer label, the exact flag, three u64 counts, a shaping flag, then an i32 count of step
   records. */
static void test_success(void) {
  Status st = {0};
  Buf out = fn_compress(from(kChat, strlen(kChat)), provider_none(), preset_some("SAFE"), &st);
  CHECK(st.code == 0);
  CHECK(st.error_buf.len == 0);
  Reader r = {out.data, out.len, 0};
  char *json = rd_text(&r);
  char *provider = rd_text(&r);
  CHECK(strcmp(json, kChatCompact) == 0);
  CHECK(strcmp(provider, "openai") == 0);
  CHECK(rd_u8(&r) == 1);
  char *model = rd_text(&r);
  CHECK(strcmp(model, "gpt-4o") == 0);
  char *label = rd_text(&r);
  CHECK(strcmp(label, "tiktoken") == 0);
  CHECK(rd_u8(&r) == 1); /* exact for a known model */
  uint64_t before = rd_u64(&r), after = rd_u64(&r), frozen = rd_u64(&r);
  CHECK(before > 0 && after <= before && frozen == 0);
  CHECK(rd_u8(&r) == 0); /* safe does not shape the output */
  int32_t n = rd_i32(&r);
  CHECK(n >= 1);
  /* Stops as soon as a read fails, so garbage cannot drive further reads. */
  for (int32_t i = 0; i < n && !r.bad; ++i) {
    free(rd_text(&r));
    uint8_t applied = rd_u8(&r);
    CHECK(applied <= 1);
    uint64_t tb = rd_u64(&r), ta = rd_u64(&r);
    /* Only steps marked as applied must not increase the token count. */
    CHECK(ta <= tb || !applied);
    uint8_t tag = rd_u8(&r);
    CHECK(tag <= 1);
    if (tag == 1) free(rd_text(&r));
  }
  CHECK(!r.bad);
  /* Zero bytes left proves the reply held no trailing data beyond the decoded fields. */
  CHECK(r.left == 0);
  free(json);
  free(provider);
  free(model);
  free(label);
  release(out);
}

/* An error reply must carry an empty output and an `error_buf` equal byte for byte to `err`. The
   error buffer is released even when the check fails. */
static void expect_error(Buf input, Buf provider, Buf preset, int code, const void *err, size_t err_len) {
  Status st = {0};
  Buf out = fn_compress(input, provider, preset, &st);
  CHECK(st.code == code);
  CHECK(out.len == 0);
  CHECK(st.error_buf.len == err_len);
  /* Compares contents only when the lengths match, so `memcmp` never reads past either buffer. */
  if (st.error_buf.len == err_len) CHECK(memcmp(st.error_buf.data, err, err_len) == 0);
  release(st.error_buf);
}

static void test_errors(void) {
  /* Variant 4 is out of range for the provider enum, so argument decoding fails with code 2 and a
     plain-text message. */
  static const char bad_variant[] = "Failed to convert arg 'provider':\nInvalid Provider enum value: 4";
  expect_error(from(kChat, strlen(kChat)), provider_some(4), preset_none(), 2, bad_variant, strlen(bad_variant));

  static const char bad_tag[] = "Failed to convert arg 'preset':\nunexpected tag byte for Option";
  /* A tag byte of 2 is neither 0 nor 1, so it is not a valid Option. */
  expect_error(from(kChat, strlen(kChat)), provider_none(), from("\2", 1), 2, bad_tag, strlen(bad_tag));

  /* Code 1 carries an encoded error: an i32 variant 2, then the length-prefixed name, here "turbo"
     with length 5. */
  static const uint8_t unknown[] = {0, 0, 0, 2, 0, 0, 0, 5, 't', 'u', 'r', 'b', 'o'};
  expect_error(from(kChat, strlen(kChat)), provider_none(), preset_some("turbo"), 1, unknown, sizeof unknown);

  /* The empty name is sent with tag 1 and length 0 and comes back with a zero-length text. */
  static const uint8_t empty_name[] = {0, 0, 0, 2, 0, 0, 0, 0};
  expect_error(from(kChat, strlen(kChat)), provider_none(), preset_some(""), 1, empty_name, sizeof empty_name);

  static const char not_null[] = "null RustBuffer had non-zero length";
  /* Data is NULL while `len` is 4; the call must reject the buffer instead of reading from it. */
  Buf bogus = {0, 4, NULL};
  expect_error(bogus, provider_none(), preset_none(), 2, not_null, strlen(not_null));

  /* An engine failure: variant 1 and the whole cause chain as one text. */
  Status st = {0};
  /* The 14 bytes are an unterminated `{"messages": [`, sent with provider variant 1. */
  Buf out = fn_compress(from("{\"messages\": [", 14), provider_some(1), preset_none(), &st);
  CHECK(st.code == 1);
  CHECK(out.len == 0);
  Reader r = {st.error_buf.data, st.error_buf.len, 0};
  /* Variant 1 is followed by a single detail text. The `": "` check looks for causes joined into
     that one string. */
  CHECK(rd_i32(&r) == 1);
  char *detail = rd_text(&r);
  CHECK(strlen(detail) > 0 && strstr(detail, ": ") != NULL);
  CHECK(r.left == 0 && !r.bad);
  free(detail);
  release(st.error_buf);
}

/* After `alloc(3)` the length is 0. Writing one zero byte makes an absent Option. Reserving 64
   more must leave a capacity of at least 65 and keep the length at 1. */
static void test_buffers(void) {
  Status st = {0};
  Buf b = buf_alloc(3, &st);
  CHECK(st.code == 0 && b.capacity >= 3 && b.len == 0);
  memcpy(b.data, "\0", 1);
  b.len = 1;
  b = buf_reserve(b, 64, &st);
  CHECK(st.code == 0 && b.capacity >= 65 && b.len == 1);
  /* A buffer from alloc works as an argument: here the absent provider. */
  Status cs = {0};
  Buf out = fn_compress(from(kChat, strlen(kChat)), b, preset_none(), &cs);
  CHECK(cs.code == 0);
  release(out);

  /* A nonzero capacity with a null data pointer must be refused with code 2, and its error buffer
     must still be freed. */
  Buf bad = {1, 0, NULL};
  buf_free(bad, &st);
  CHECK(st.code == 2);
  release(st.error_buf);
}

/* Exit codes: 2 for bad usage, 1 if loading the library fails or any check fails, 0 otherwise. */
int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s path/to/libtersify.so\n", argv[0]);
    return 2;
  }
  /* `RTLD_NOW` resolves every symbol at load time. `RTLD_LOCAL` keeps the library's symbols out of
     the global namespace, so later lookups go through this handle only. */
  void *lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    fprintf(stderr, "dlopen: %s\n", dlerror());
    return 1;
  }
  contract_version = (uint32_t(*)(void))sym(lib, "ffi_tersify_uniffi_contract_version");
  checksum_compress = (uint16_t(*)(void))sym(lib, "uniffi_tersify_checksum_func_compress");
  fn_compress = (Buf(*)(Buf, Buf, Buf, Status *))sym(lib, "uniffi_tersify_fn_func_compress");
  buf_from_bytes = (Buf(*)(Foreign, Status *))sym(lib, "ffi_tersify_rustbuffer_from_bytes");
  buf_free = (void (*)(Buf, Status *))sym(lib, "ffi_tersify_rustbuffer_free");
  buf_alloc = (Buf(*)(uint64_t, Status *))sym(lib, "ffi_tersify_rustbuffer_alloc");
  buf_reserve = (Buf(*)(Buf, uint64_t, Status *))sym(lib, "ffi_tersify_rustbuffer_reserve");

  test_contract();
  test_success();
  test_errors();
  test_buffers();
  /* The engine's own symbols stay hidden. */
  CHECK(dlsym(lib, "_ZN7tersify12run_pipelineESt17basic_string_viewIcSt11char_traitsIcEESt8optionalINS_8ProviderEERKNS_11DenseConfigE") == NULL);

  dlclose(lib);
  if (failures) {
    fprintf(stderr, "%d check(s) failed\n", failures);
    return 1;
  }
  printf("host test passed\n");
  return 0;
}

/* Built out of tree against an installed tersify with pkg-config and a plain C compiler. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <tersify/tersify.h>

/* Folds n bytes into one unsigned value with the first byte most significant. For example, bytes
   00 00 01 02 with n 4 give 258. The caller must make sure n bytes are readable from p; nothing
   here checks the buffer's length. */
static uint64_t be(const uint8_t* p, int n) {
  uint64_t v = 0;
  for (int i = 0; i < n; ++i) v = v << 8 | p[i];
  return v;
}

int main(int argc, char** argv) {
  const char* body = argc > 1 ? argv[1] : "";
  RustCallStatus status = {0};
  ForeignBytes in = {(int32_t)strlen(body), (const uint8_t*)body};
  RustBuffer input = ffi_tersify_rustbuffer_from_bytes(in, &status);
  /* Encodes a present optional string as a flag byte 1, then a four-byte big-endian length of 4,
     then the four letters. The result reader below skips the optional model in this same layout. */
  static const uint8_t safe[] = {1, 0, 0, 0, 4, 's', 'a', 'f', 'e'};
  ForeignBytes p = {(int32_t)sizeof safe, safe};
  RustBuffer preset = ffi_tersify_rustbuffer_from_bytes(p, &status);
  /* A lone flag byte 0 stands for an absent optional, so no length or bytes follow it. */
  static const uint8_t absent[] = {0};
  ForeignBytes a = {1, absent};
  RustBuffer provider = ffi_tersify_rustbuffer_from_bytes(a, &status);
  /* All three conversions share one status, so a single check after the last of them covers the
     whole setup. */
  if (status.code != 0) return 2;
  RustBuffer out = uniffi_tersify_fn_func_compress(input, provider, preset, &status);
  if (status.code != 0) {
    fprintf(stderr, "error: status %d\n", status.code);
    fwrite(status.error_buf.data, 1, status.error_buf.len, stderr);
    ffi_tersify_rustbuffer_free(status.error_buf, &status);
    return 1;
  }
  /* request_json, provider, optional model, tokenizer label, tokenizer exact, then the
   * token counts before and after. */
  const uint8_t* d = out.data;
  uint32_t json_len = (uint32_t)be(d, 4);
  const uint8_t* json = d + 4;
  d = json + json_len;
  uint32_t provider_len = (uint32_t)be(d, 4);
  const uint8_t* name = d + 4;
  d = name + provider_len;
  /* Reads the model flag and steps past it. When the flag is 1, it also skips the four-byte length
     and that many bytes; when absent, only the flag byte is consumed. */
  if (*d++ == 1) d += 4 + be(d, 4);
  /* The tokenizer label is always present, so its length prefix and bytes are skipped with no
     flag. */
  d += 4 + be(d, 4);
  /* Steps over the one-byte tokenizer exact flag, which this program does not print. */
  d += 1;
  /* The two counts lie back to back as eight-byte big-endian values, before first. */
  unsigned long long before = be(d, 8), after = be(d + 8, 8);
  printf("%.*s %llu %llu\n%.*s\n", (int)provider_len, (const char*)name, before, after, (int)json_len,
         (const char*)json);
  /* The output buffer is freed with a fresh status, so the earlier call's status plays no part in
     the free. */
  RustCallStatus free_status = {0};
  ffi_tersify_rustbuffer_free(out, &free_status);
  return 0;
}

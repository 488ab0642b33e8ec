/* tersify C interface.
 *
 * The one operation, compress, takes the request body, an optional provider and an
 * optional preset as byte buffers in the binding layer's wire format and returns the
 * encoded result. Buffers returned by the library are released with
 * ffi_tersify_rustbuffer_free. No call throws; failures are reported in RustCallStatus:
 * code 0 success, 1 an encoded TersifyError in error_buf, 2 an unexpected failure with
 * its UTF-8 message in error_buf.
 */
#ifndef TERSIFY_TERSIFY_H_
#define TERSIFY_TERSIFY_H_

#include <stdint.h>

#if defined(_WIN32)
#define TERSIFY_EXPORT __declspec(dllexport)
#else
#define TERSIFY_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct RustBuffer {
  uint64_t capacity;
  uint64_t len;
  uint8_t *data;
} RustBuffer;

typedef struct ForeignBytes {
  int32_t len;
  const uint8_t *data;
} ForeignBytes;

typedef struct RustCallStatus {
  int8_t code;
  RustBuffer error_buf;
} RustCallStatus;

/* Contract version (30) and checksum of compress's signature (52657): generated hosts
 * refuse a library whose values differ from the ones they were generated for. */
TERSIFY_EXPORT uint32_t ffi_tersify_uniffi_contract_version(void);
TERSIFY_EXPORT uint16_t uniffi_tersify_checksum_func_compress(void);

/* compress(input, provider, preset).
 *
 * Takes ownership of the three argument buffers (they must come from the functions below
 * or be empty: data NULL, len 0, capacity 0) and releases them.
 *   input:    the request body, raw UTF-8 bytes.
 *   provider: 0x00 (absent) or 0x01 then a big-endian int32 variant: 1 OpenAI,
 *             2 Anthropic, 3 Google.
 *   preset:   0x00 (absent) or 0x01 then a big-endian int32 length and that many
 *             UTF-8 bytes.
 * Code 0: returns the encoded CompressOutput (all integers big-endian; text = int32
 * length + bytes; optional = tag byte 0/1 + value; bool = 1 byte; list = int32 count +
 * elements): request_json, provider, optional model, tokenizer_label, tokenizer_exact,
 * input_tokens_before (u64), input_tokens_after (u64), frozen_input_tokens (u64),
 * output_shaped, stages = list of {name, applied, tokens_before (u64),
 * tokens_after (u64), optional note}.
 * Code 1: error_buf holds a TersifyError: int32 variant 1 Compress {detail} or
 * 2 UnknownPreset {name}, then the text. Code 2: error_buf holds a raw UTF-8 message.
 * On codes 1 and 2 the returned buffer is empty. */
TERSIFY_EXPORT RustBuffer uniffi_tersify_fn_func_compress(RustBuffer input, RustBuffer provider,
                                                          RustBuffer preset, RustCallStatus *status);

/* Buffer management. A buffer returned by the library is released with
 * ffi_tersify_rustbuffer_free (or handed back as an argument of compress). */
TERSIFY_EXPORT RustBuffer ffi_tersify_rustbuffer_alloc(uint64_t size, RustCallStatus *status);
TERSIFY_EXPORT RustBuffer ffi_tersify_rustbuffer_from_bytes(ForeignBytes bytes, RustCallStatus *status);
TERSIFY_EXPORT void ffi_tersify_rustbuffer_free(RustBuffer buf, RustCallStatus *status);
/* Returns buf (consumed) with room for at least `additional` more bytes after len. */
TERSIFY_EXPORT RustBuffer ffi_tersify_rustbuffer_reserve(RustBuffer buf, uint64_t additional,
                                                         RustCallStatus *status);

#ifdef __cplusplus
}
#endif

#endif /* TERSIFY_TERSIFY_H_ */

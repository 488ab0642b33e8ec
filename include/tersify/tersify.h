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

TERSIFY_EXPORT uint32_t ffi_tersify_uniffi_contract_version(void);
TERSIFY_EXPORT uint16_t uniffi_tersify_checksum_func_compress(void);

#ifdef __cplusplus
}
#endif

#endif /* TERSIFY_TERSIFY_H_ */

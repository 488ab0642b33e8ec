#include "tersify/tersify.h"

// Checked by generated hosts before any call: they refuse a library built for another contract.
extern "C" TERSIFY_EXPORT uint32_t ffi_tersify_uniffi_contract_version(void) { return 30; }
extern "C" TERSIFY_EXPORT uint16_t uniffi_tersify_checksum_func_compress(void) { return 52657; }

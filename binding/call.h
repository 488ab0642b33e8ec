// The C boundary of compress: argument buffers in, encoded result or error out, status
// code set. Nothing thrown inside crosses it.
#pragma once

#include "compress.h"
#include "tersify/tersify.h"

namespace tersify {

// Consumes the three argument buffers (those that are well-formed are released).
// Code 0: the encoded CompressOutput is returned. Code 1: status->error_buf holds the
// encoded TersifyError. Code 2: status->error_buf holds a raw UTF-8 message (buffer
// faults, argument conversion errors, unexpected failures).
RustBuffer call_compress(RustBuffer input, RustBuffer provider, RustBuffer preset, RustCallStatus* status,
                         PipelineFn run) noexcept;

}  // namespace tersify

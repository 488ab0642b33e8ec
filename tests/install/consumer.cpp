// Built out of tree against an installed tersify through find_package(tersify).
#include <cstdio>
#include <string>
#include <variant>

#include <tersify/tersify.hpp>

int main(int argc, char** argv) {
  const std::string body = argc > 1 ? argv[1] : "";
  // Passes no provider and the preset "safe", the same two arguments the C consumer sends as raw
  // buffers.
  const auto result = tersify::api::compress(body, std::nullopt, "safe");
  // The result holds either an error or an output. The error branch returns first, so the std::get
  // below always finds an output.
  if (const auto* err = std::get_if<tersify::api::TersifyError>(&result)) {
    std::fprintf(stderr, "error: %s\n", err->text.c_str());
    return 1;
  }
  const auto& out = std::get<tersify::api::CompressOutput>(result);
  // Prints the same line layout as the C consumer.
  std::printf("%s %llu %llu\n%s\n", out.provider.c_str(),
              static_cast<unsigned long long>(out.input_tokens_before),
              static_cast<unsigned long long>(out.input_tokens_after), out.request_json.c_str());
  return 0;
}

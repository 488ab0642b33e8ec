// Compresses one request body and prints the result as JSON.
//
//   tersify_example [request.json|-] [openai|anthropic|google|auto] [preset]
//
// The body is read from the file, or from standard input when the path is "-" or absent.
// The provider is detected from the body when it is absent or "auto".
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <variant>

#include "tersify/tersify.hpp"

namespace {

void put_string(std::ostream& out, std::string_view s) {
  out << '"';
  // Iterating as unsigned char keeps bytes at or above 0x80 out of the c < 0x20 test; as a signed
  // char they would compare negative and be escaped.
  for (unsigned char c : s) {
    switch (c) {
      case '"': out << "\\\""; break;
      case '\\': out << "\\\\"; break;
      case '\n': out << "\\n"; break;
      case '\r': out << "\\r"; break;
      case '\t': out << "\\t"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out << buf;
        } else {
          out << static_cast<char>(c);
        }
    }
  }
  out << '"';
}

void put_optional(std::ostream& out, const std::optional<std::string>& s) {
  if (s) {
    put_string(out, *s);
  } else {
    out << "null";
  }
}

// Writes the output as indented JSON with fields in a fixed order and one stage object per line.
void print(std::ostream& out, const tersify::api::CompressOutput& r) {
  out << "{\n  \"provider\": ";
  put_string(out, r.provider);
  out << ",\n  \"model\": ";
  put_optional(out, r.model);
  out << ",\n  \"tokenizer\": ";
  put_string(out, r.tokenizer_label);
  out << ",\n  \"tokenizer_exact\": " << (r.tokenizer_exact ? "true" : "false")
      << ",\n  \"input_tokens_before\": " << r.input_tokens_before
      << ",\n  \"input_tokens_after\": " << r.input_tokens_after
      << ",\n  \"frozen_input_tokens\": " << r.frozen_input_tokens
      << ",\n  \"output_shaped\": " << (r.output_shaped ? "true" : "false") << ",\n  \"stages\": [";
  for (size_t i = 0; i < r.stages.size(); ++i) {
    const auto& s = r.stages[i];
    // The separator comes before each object, so the first gets only a newline and later ones a
    // comma and newline, which avoids a trailing comma.
    out << (i ? ",\n" : "\n") << "    {\"name\": ";
    put_string(out, s.name);
    out << ", \"applied\": " << (s.applied ? "true" : "false") << ", \"tokens_before\": " << s.tokens_before
        << ", \"tokens_after\": " << s.tokens_after << ", \"note\": ";
    put_optional(out, s.note);
    out << "}";
  }
  // request_json is compact JSON already: embedded as a value, not as a string.
  out << (r.stages.empty() ? "],\n" : "\n  ],\n") << "  \"request\": " << r.request_json << "\n}\n";
}

}  // namespace

int main(int argc, char** argv) {
  // With no arguments the path defaults to "-", so the body is read from standard input.
  std::string path = argc > 1 ? argv[1] : "-";
  std::string body;
  if (path == "-") {
    // Reads the whole stream unchanged; an empty input gives an empty body, which is still passed
    // to compress.
    body.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  } else {
    // Binary mode keeps the file's bytes, including line endings, exactly as stored.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      std::cerr << "cannot open " << path << "\n";
      // Exit code 2 is for a file that cannot be opened or an unknown provider, 1 for a failed
      // compress, and 0 for success.
      return 2;
    }
    body.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  std::optional<tersify::api::Provider> provider;
  if (argc > 2) {
    std::string p = argv[2];
    if (p == "openai") {
      provider = tersify::api::Provider::OpenAi;
    } else if (p == "anthropic") {
      provider = tersify::api::Provider::Anthropic;
    } else if (p == "google") {
      provider = tersify::api::Provider::Google;
    } else if (p != "auto") {
      std::cerr << "unknown provider " << p << " (openai|anthropic|google|auto)\n";
      return 2;
    }
  }
  std::optional<std::string_view> preset;
  // The view points into argv, which outlives the call below.
  if (argc > 3) preset = argv[3];

  auto result = tersify::api::compress(body, provider, preset);
  if (auto* out = std::get_if<tersify::api::CompressOutput>(&result)) {
    print(std::cout, *out);
    return 0;
  }
  // A result that is not CompressOutput must be a TersifyError, so std::get cannot throw here.
  const auto& err = std::get<tersify::api::TersifyError>(result);
  if (err.kind == tersify::api::TersifyError::Kind::UnknownPreset) {
    std::cerr << "unknown preset '" << err.text << "'\n";
  } else {
    std::cerr << "compress failed: " << err.text << "\n";
  }
  return 1;
}

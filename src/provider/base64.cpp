/*
 * Converts between bytes and padded standard base64 using one 256-entry table, built at compile
 * time, that maps each character to its 6-bit value or to kInvalid. Decoding runs every group
 * except the last through one loop, where no padding may appear. It then checks the last group
 * according to the padding count taken from the final two characters, so an '=' anywhere else
 * decodes to kInvalid and fails. Encoding packs three bytes into 24 bits, writes four 6-bit
 * indices, and pads a one- or two-byte tail.
 */
#include "provider/base64.h"

#include <array>

namespace tersify {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr uint8_t kInvalid = 0xFF;

constexpr std::array<uint8_t, 256> make_decode_table() {
  std::array<uint8_t, 256> t{};
  for (auto& v : t) v = kInvalid;
  // Every byte outside the alphabet keeps kInvalid, and that includes '='.
  for (uint8_t i = 0; i < 64; ++i) t[static_cast<uint8_t>(kAlphabet[i])] = i;
  return t;
}
constexpr std::array<uint8_t, 256> kDecode = make_decode_table();

}  // namespace

std::optional<std::vector<uint8_t>> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::vector<uint8_t> out;
  if (text.empty()) return out;
  const size_t groups = text.size() / 4;
  size_t pad = 0;
  if (text.back() == '=') pad = text[text.size() - 2] == '=' ? 2 : 1;
  // This is the exact output size: for "TQ==" one group gives 3 - 2 = 1 byte.
  out.reserve(groups * 3 - pad);
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  for (size_t g = 0; g + 1 < groups; ++g, p += 4) {
    const uint8_t a = kDecode[p[0]], b = kDecode[p[1]], c = kDecode[p[2]], d = kDecode[p[3]];
    // Valid indices are below 64, so any bit set in 0xC0 means one of the four characters was
    // kInvalid.
    if ((a | b | c | d) == kInvalid || ((a | b | c | d) & 0xC0)) return std::nullopt;
    const uint32_t v = (uint32_t{a} << 18) | (uint32_t{b} << 12) | (uint32_t{c} << 6) | d;
    out.push_back(static_cast<uint8_t>(v >> 16));
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
  }
  // Last group: padding allowed only here, and the bits it leaves over must be zero.
  const uint8_t a = kDecode[p[0]], b = kDecode[p[1]];
  if (a == kInvalid || b == kInvalid) return std::nullopt;
  if (pad == 2) {
    // Two characters carry 12 bits, of which 8 are used. "TQ==" gives 0x4D, while "TR==" leaves a
    // 1 in the low four bits and is rejected, so that it cannot decode to the same byte.
    if (b & 0x0F) return std::nullopt;
    out.push_back(static_cast<uint8_t>((a << 2) | (b >> 4)));
    return out;
  }
  const uint8_t c = kDecode[p[2]];
  if (c == kInvalid) return std::nullopt;
  if (pad == 1) {
    if (c & 0x03) return std::nullopt;
    out.push_back(static_cast<uint8_t>((a << 2) | (b >> 4)));
    out.push_back(static_cast<uint8_t>((b << 4) | (c >> 2)));
    return out;
  }
  const uint8_t d = kDecode[p[3]];
  if (d == kInvalid) return std::nullopt;
  const uint32_t v = (uint32_t{a} << 18) | (uint32_t{b} << 12) | (uint32_t{c} << 6) | d;
  out.push_back(static_cast<uint8_t>(v >> 16));
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
  return out;
}

std::string base64_encode(std::span<const uint8_t> bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t v = (uint32_t{bytes[i]} << 16) | (uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    out.push_back(kAlphabet[v >> 18]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    out.push_back(kAlphabet[v & 63]);
  }
  const size_t rest = bytes.size() - i;
  if (rest == 1) {
    const uint32_t v = uint32_t{bytes[i]} << 16;
    out.push_back(kAlphabet[v >> 18]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out += "==";
  } else if (rest == 2) {
    const uint32_t v = (uint32_t{bytes[i]} << 16) | (uint32_t{bytes[i + 1]} << 8);
    out.push_back(kAlphabet[v >> 18]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    out.push_back('=');
  }
  return out;
}

}  // namespace tersify

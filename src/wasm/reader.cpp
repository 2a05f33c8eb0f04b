/*
 * Reads a length-prefixed name and rejects it unless its bytes are valid UTF-8.
 */
#include "wasm/reader.hpp"

namespace kivo::wasm {

std::string_view Reader::name() {
  std::uint32_t n = u32();
  const std::uint8_t* at = take(n);
  std::string_view text(reinterpret_cast<const char*>(at), n);
  if (!is_valid_utf8(text)) fail("malformed UTF-8 encoding");
  return text;
}

}  // namespace kivo::wasm

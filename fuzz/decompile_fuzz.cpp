// Any byte string given to the decompiler ends in text or an error text, never in a crash, a hang
// or an allocation sized by a count read from the image. What decodes compiles back to an image
// that decodes to the same document.
//
// Each input is tried twice: as a whole image, and as a flags byte followed by an uncompressed
// body (wrapped into an image here), so that mutations reach the body decoder without first
// having to form a valid DEFLATE stream.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "binary/deflate.hpp"
#include "kivo/binary.hpp"
#include "kivo/kivo.hpp"

namespace {

// Compiles what `image` decodes to; nothing when it does not decode.
std::optional<std::string> recompile(std::string_view image) {
  auto decoded = kivo::decode_image(image);
  auto* d = std::get_if<kivo::DecodedImage>(&decoded);
  if (!d) return std::nullopt;
  auto bytes = kivo::compile(d->document, d->resolved);
  if (std::holds_alternative<kivo::BinaryError>(bytes)) return std::nullopt;
  return std::get<std::string>(std::move(bytes));
}

void check(std::string_view image) {
  (void)kivo::Kivo::decompile(image);
  // The first trip sorts members (the string table still follows the image's member order); from
  // the second trip on, compiling what was decoded must give the same bytes again.
  const auto once = recompile(image);
  if (!once) return;
  const auto twice = recompile(*once);
  if (!twice || recompile(*twice) != twice) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  check(input);
  if (size == 0) return 0;

  const std::string_view body = input.substr(1);
  std::string image(kivo::KIVOB_MAGIC);
  image.push_back(static_cast<char>(kivo::KIVOB_VERSION));
  image.push_back(input[0]);
  for (int shift = 0; shift < 32; shift += 8) {
    image.push_back(static_cast<char>((body.size() >> shift) & 0xFF));
  }
  kivo::binary::deflate_raw(body, image);
  check(image);
  return 0;
}

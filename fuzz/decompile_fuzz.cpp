// Any byte string given to the decompiler ends in text or an error text, never in a crash, a hang
// or an allocation sized by a count read from the image. Images that decode must also survive a
// second trip through the compiler unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

#include "binary.hpp"
#include "lib.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view image(reinterpret_cast<const char*>(data), size);
  (void)kivo::Kivo::decompile(image);

  auto decoded = kivo::decode_image(image);
  if (auto* d = std::get_if<kivo::DecodedImage>(&decoded)) {
    // Decoding normalises member and metadata order, so one more trip must be a fixed point.
    auto once = kivo::compile(d->document, d->resolved);
    if (auto* bytes = std::get_if<std::string>(&once)) {
      auto again = kivo::decode_image(*bytes);
      auto& redecoded = std::get<kivo::DecodedImage>(again);
      if (std::get<std::string>(kivo::compile(redecoded.document, redecoded.resolved)) != *bytes) {
        std::abort();
      }
    }
  }
  return 0;
}

// The `.kivob` binary image of a document: an 11-byte header ("KIVOB", version, flags, body size)
// followed by one raw DEFLATE stream holding a string table, the root value and, for unresolved
// active documents, the per-key metadata and the include directives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "kivo/document.hpp"

namespace kivo {

inline constexpr std::string_view KIVOB_MAGIC = "KIVOB";
inline constexpr std::uint8_t KIVOB_VERSION = 1;
inline constexpr std::size_t KIVOB_HEADER_BYTES = 11;

// Header flag bits.
inline constexpr std::uint8_t KIVOB_ACTIVE = 0x01;
inline constexpr std::uint8_t KIVOB_LOCK = 0x02;
inline constexpr std::uint8_t KIVOB_METADATA = 0x04;  // metadata and include sections follow
inline constexpr std::uint8_t KIVOB_RESOLVED = 0x08;
inline constexpr std::uint8_t KIVOB_TOOL = 0x10;
inline constexpr std::uint8_t KIVOB_SCHEMA = 0x20;
inline constexpr std::uint8_t KIVOB_LLM = 0x40;

// Why an image could not be written or read; the text is shown to users as it stands.
struct BinaryError {
  std::string message;
};

// Compression levels of the image body: 0 stores it, 12 (the default) is the densest and slowest.
// The decompiler reads every level.
inline constexpr int MAX_COMPRESSION_LEVEL = 12;

// The image of a parse result (bytes in a std::string). Metadata and includes are kept unless
// `resolved` is set; `level` (0 to MAX_COMPRESSION_LEVEL) trades body size for speed. Fails only
// when the body outgrows the 32-bit size field. The same result and level always give the same
// bytes: the string table follows the insertion order of the maps.
std::variant<std::string, BinaryError> compile(const ParseResult& result, bool resolved,
                                               int level = MAX_COMPRESSION_LEVEL);

// An image read back and checked field by field. `document.uses` is always empty (never stored).
// The texts copied into the tree are held to the decompiled-text bound below, and the whole tree
// to a memory budget.
struct DecodedImage {
  ParseResult document;
  bool resolved = false;
  std::uint32_t body_size = 0;  // the uncompressed body, as declared and checked
};
std::variant<DecodedImage, BinaryError> decode_image(std::string_view image);

// Decompiled text is bounded relative to the image body, since a few bytes of body can name one
// long text any number of times: at most the larger of MIN_DECOMPILED_TEXT_BYTES (room for any
// document the parser accepts, re-indented) and DECOMPILED_TEXT_PER_BODY_BYTE times the body.
inline constexpr std::uint64_t MIN_DECOMPILED_TEXT_BYTES = 64u * 1024 * 1024;
inline constexpr std::uint64_t DECOMPILED_TEXT_PER_BODY_BYTE = 16;
std::uint64_t max_decompiled_text_bytes(std::uint64_t body_size);
// The error of an image whose text would pass that bound.
std::string decompiled_text_too_large(std::uint64_t body_size);

}  // namespace kivo

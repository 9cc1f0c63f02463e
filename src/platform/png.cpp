/*
 * Converts between PNG bytes and 8-bit RGBA pixels in memory through libpng, and can read a
 * picture's size from its header alone. Decoding checks the signature and chunk lengths, then the
 * picture size, and only then allocates pixels. When libpng fails, on_error stores the message in
 * an ErrorBox and jumps back to the setjmp in decode_png or encode_png, which destroys the structs
 * and returns the message as a failure.
 */
#include "platform/png.h"

#include <png.h>

#include <csetjmp>
#include <cstring>
#include <optional>
#include <utility>

namespace platform {

namespace {

struct ReadState {
  std::string_view data;
  std::size_t off = 0;
};

struct ErrorBox {
  std::string text;
};

// libpng requires that an error handler not return, so this leaves by longjmp after saving the
// text for the setjmp branch.
void on_error(png_structp png, png_const_charp msg) {
  auto* box = static_cast<ErrorBox*>(png_get_error_ptr(png));
  if (box) box->text = msg ? msg : "PNG error";
  png_longjmp(png, 1);
}
void on_warning(png_structp, png_const_charp) {}

void on_read(png_structp png, png_bytep out, png_size_t len) {
  auto* st = static_cast<ReadState*>(png_get_io_ptr(png));
  // `off` never passes the end of the data, so the subtraction cannot wrap.
  if (st->data.size() - st->off < len) png_error(png, "unexpected end of PNG data");
  std::memcpy(out, st->data.data() + st->off, len);
  st->off += len;
}

void on_write(png_structp png, png_bytep data, png_size_t len) {
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), len);
}
void on_flush(png_structp) {}

std::uint32_t be32(const unsigned char* p) {
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

// The first chunk, other than image data, longer than the limit: its type and length.
std::optional<std::pair<std::string, std::uint32_t>> oversized_chunk(std::string_view b, std::uint32_t limit) {
  auto* p = reinterpret_cast<const unsigned char*>(b.data());
  // A chunk is a 4-byte length, a 4-byte type, the data and a 4-byte CRC. A 13-byte IHDR at 8 thus
  // moves `at` to 33. Callers must pass at least the 8 signature bytes, or the unsigned
  // subtraction wraps.
  for (std::size_t at = 8; b.size() - at >= 8;) {
    std::uint32_t len = be32(p + at);
    std::string type(b.substr(at + 4, 4));
    if (type == "IEND") break;
    if (len > limit && type != "IDAT") return std::pair{type, len};
    // Added in 64 bits, so a length near the 32-bit maximum cannot wrap; passing this test also
    // keeps `at` within the data.
    if (b.size() - at - 8 < std::uint64_t(len) + 4) break;  // truncated: the decoder says so
    at += 12 + std::size_t(len);
  }
  return std::nullopt;
}

}  // namespace

bool png_dimensions(std::string_view b, std::uint32_t* w, std::uint32_t* h) {
  static const unsigned char sig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  // 24 bytes cover the signature (8), the chunk length and type (4 + 4), and width and height (4 +
  // 4), so both reads below stay in bounds. The outputs are left untouched on failure.
  if (b.size() < 24 || std::memcmp(b.data(), sig, 8) != 0 || std::memcmp(b.data() + 12, "IHDR", 4) != 0) return false;
  auto* p = reinterpret_cast<const unsigned char*>(b.data());
  *w = be32(p + 16);
  *h = be32(p + 20);
  return true;
}

core::Result<RgbaImage> decode_png(std::string_view bytes, const PngLimits& limits) {
  if (bytes.size() < 8 || png_sig_cmp(reinterpret_cast<png_const_bytep>(bytes.data()), 0, 8) != 0)
    return core::fail("Invalid PNG signature.");
  if (auto big = oversized_chunk(bytes, limits.max_chunk_bytes))
    return core::fail("PNG chunk {} of {} bytes exceeds the limit of {} bytes", big->first, big->second,
                      limits.max_chunk_bytes);
  ErrorBox box;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &box, on_error, on_warning);
  if (!png) return core::fail("PNG decoder could not be created");
  png_infop info = png_create_info_struct(png);
  ReadState st{bytes};
  RgbaImage img;
  std::vector<png_bytep> rows;
  // Objects with destructors are declared above this point, so a longjmp back here skips none of
  // them.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return core::fail("{}", box.text.empty() ? "PNG decoding failed" : box.text);
  }
  png_set_read_fn(png, &st, on_read);
  png_set_user_limits(png, limits.max_side, limits.max_side);
  png_set_chunk_malloc_max(png, limits.max_chunk_bytes);
  // Every chunk but IHDR, PLTE, tRNS, IDAT and IEND is skipped without being
  // decompressed: a few compressed text chunks took seconds of inflating.
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
  png_read_info(png, info);
  png_uint_32 w = 0, h = 0;
  int depth = 0, color = 0;
  png_get_IHDR(png, info, &w, &h, &depth, &color, nullptr, nullptr, nullptr);
  // Computed in 64 bits: 65536x65536 would wrap to 0 in 32 bits and pass. This comes before the
  // resize, so an oversized picture costs no pixel memory.
  if (std::uint64_t(w) * h * 4 > limits.max_rgba_bytes) {
    png_destroy_read_struct(&png, &info, nullptr);
    return core::fail("Image size {}x{} exceeds the decoding limit", w, h);
  }
  // The transforms from here on bring each accepted colour type to four 8-bit channels; a picture
  // with neither alpha nor tRNS gets an opaque 0xFF byte after its RGB.
  if (depth == 16) png_set_strip_16(png);
  if (color == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (color == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
  if (color == PNG_COLOR_TYPE_GRAY || color == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
  if (!(color & PNG_COLOR_MASK_ALPHA) && !png_get_valid(png, info, PNG_INFO_tRNS))
    png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  // The row pointers below are spaced w * 4 bytes apart, so a wider row would overrun its
  // neighbour and the last one the buffer.
  if (png_get_rowbytes(png, info) != std::size_t(w) * 4) {
    png_destroy_read_struct(&png, &info, nullptr);
    return core::fail("unsupported PNG layout");
  }
  img.width = w;
  img.height = h;
  img.pixels.resize(std::size_t(w) * h * 4);
  rows.resize(h);
  // Rows point straight into img.pixels, which must not be resized until reading is done.
  for (png_uint_32 y = 0; y < h; ++y) rows[y] = img.pixels.data() + std::size_t(y) * w * 4;
  png_read_image(png, rows.data());
  // Reads on to IEND, so data cut off after the last row still fails.
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return img;
}

core::Result<std::string> encode_png(const RgbaImage& img) {
  // A longer pixel buffer is accepted and its tail ignored; a shorter one would be read past its
  // end.
  if (img.width == 0 || img.height == 0 || img.pixels.size() < std::size_t(img.width) * img.height * 4)
    return core::fail("PNG encoding: no picture");
  ErrorBox box;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &box, on_error, on_warning);
  if (!png) return core::fail("PNG encoder could not be created");
  png_infop info = png_create_info_struct(png);
  std::string out;
  std::vector<png_bytep> rows(img.height);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return core::fail("{}", box.text.empty() ? "PNG encoding failed" : box.text);
  }
  png_set_write_fn(png, &out, on_write, on_flush);
  // Fast settings: clipboard pictures are large and short-lived.
  png_set_compression_level(png, 1);
  png_set_filter(png, 0, PNG_FILTER_SUB);
  png_set_IHDR(png, info, img.width, img.height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  // libpng's row type is non-const, but writing only reads the pixels, so the cast leaves `img`
  // unchanged.
  for (std::uint32_t y = 0; y < img.height; ++y)
    rows[y] = const_cast<png_bytep>(img.pixels.data() + std::size_t(y) * img.width * 4);
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

}  // namespace platform

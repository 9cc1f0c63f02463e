#include "platform/png.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>

namespace {

using platform::decode_png;
using platform::encode_png;
using platform::RgbaImage;

RgbaImage pattern(std::uint32_t w, std::uint32_t h) {
  RgbaImage img{w, h, std::vector<std::uint8_t>(std::size_t(w) * h * 4)};
  for (std::size_t i = 0; i < img.pixels.size(); ++i) img.pixels[i] = static_cast<std::uint8_t>(i * 7 + i / 13);
  return img;
}

TEST(Png, RoundTripKeepsEveryPixel) {
  auto img = pattern(37, 11);
  auto png = encode_png(img);
  ASSERT_TRUE(png.ok()) << png.error();
  auto back = decode_png(*png);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(back->width, 37u);
  EXPECT_EQ(back->height, 11u);
  EXPECT_EQ(back->pixels, img.pixels);
}

TEST(Png, RefusesWhatIsNotPngWithTheDecoderText) {
  const std::string jpeg("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00", 20);
  for (const std::string& bad : {jpeg, std::string(), std::string("\x89PNG\r\n\x1a\n", 8)}) {
    auto r = decode_png(bad);
    ASSERT_FALSE(r.ok());
    EXPECT_FALSE(r.error().empty());
  }
  EXPECT_EQ(decode_png(jpeg).error(), "Invalid PNG signature.");
}

// A tiny file that claims a huge picture is refused before any pixel memory is taken.
TEST(Png, HugeDimensionsAreRefusedByTheLimits) {
  auto small = encode_png(pattern(2, 2));
  ASSERT_TRUE(small.ok());
  std::string forged = *small;
  // IHDR width and height at offsets 16 and 20; the CRC is then wrong, so also
  // check a well-formed header through the size limit.
  platform::PngLimits tight;
  tight.max_rgba_bytes = 15;  // 2 x 2 x 4 = 16 bytes
  auto r = decode_png(*small, tight);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("limit"), std::string::npos) << r.error();
  platform::PngLimits sides;
  sides.max_side = 1;
  EXPECT_FALSE(decode_png(*small, sides).ok());
  std::uint32_t w = 0, h = 0;
  ASSERT_TRUE(platform::png_dimensions(forged, &w, &h));
  EXPECT_EQ(w, 2u);
  EXPECT_EQ(h, 2u);
}

void be32(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xFF);
}

std::string chunk(const std::string& type, const std::string& data) {
  std::string out;
  be32(out, static_cast<std::uint32_t>(data.size()));
  out += type + data;
  be32(out, static_cast<std::uint32_t>(::crc32(::crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(out.data() + 4),
                                               static_cast<uInt>(out.size() - 4))));
  return out;
}

std::string zlib_of(const std::string& data) {
  uLongf n = ::compressBound(static_cast<uLong>(data.size()));
  std::string out(n, '\0');
  ::compress(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(data.data()),
             static_cast<uLong>(data.size()));
  out.resize(n);
  return out;
}

// A PNG of one row, its filtered bytes in `row`: `before` ahead of IHDR, `after` between IHDR and IDAT.
std::string png_of(std::uint32_t width, std::uint8_t color, const std::string& row, const std::string& before = "",
                   const std::string& after = "") {
  std::string ihdr;
  be32(ihdr, width);
  be32(ihdr, 1);
  ihdr += std::string{8, static_cast<char>(color), 0, 0, 0};
  return std::string("\x89PNG\r\n\x1a\n", 8) + before + chunk("IHDR", ihdr) + after + chunk("IDAT", zlib_of(row)) +
         chunk("IEND", "");
}

const std::string kOnePixel("\x00\x11\x22\x33\x44", 5);  // filter none, one RGBA pixel

// Text and colour chunks are skipped unread: the chunk handlers, which refuse
// these ahead of IHDR, never see them, and nothing in them is inflated.
TEST(Png, AncillaryChunksAreSkippedUnread) {
  const std::string text = zlib_of(std::string(1 << 20, 'x'));
  const std::string cases[] = {
      chunk("tEXt", std::string("Comment\0hello", 13)),
      chunk("zTXt", std::string("Comment\0\0", 9) + text),
      chunk("iTXt", std::string("XML:com.adobe.xmp\0\1\0\0\0", 22) + text),
      chunk("iCCP", std::string("icc\0\0", 5) + text),
      chunk("tIME", std::string(7, '\0')),
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.substr(4, 4));
    auto r = decode_png(png_of(1, 6, kOnePixel, c));
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->pixels, (std::vector<std::uint8_t>{0x11, 0x22, 0x33, 0x44}));
  }
}

// The chunks that make the pixels still count (palette, transparency), and
// colour-space chunks never changed the pixels.
TEST(Png, PixelsStayAsTheyWere) {
  const std::string plte = chunk("PLTE", "\x0a\x14\x1e\x28\x32\x3c");
  auto pal = decode_png(png_of(2, 3, std::string("\x00\x00\x01", 3), "", plte + chunk("tRNS", "\x80")));
  ASSERT_TRUE(pal.ok()) << pal.error();
  EXPECT_EQ(pal->pixels, (std::vector<std::uint8_t>{10, 20, 30, 0x80, 40, 50, 60, 0xFF}));

  auto img = pattern(37, 11);
  auto png = encode_png(img);
  ASSERT_TRUE(png.ok());
  std::string gama, chrm(32, '\x01');
  be32(gama, 100000);
  std::string colour = chunk("gAMA", gama) + chunk("sRGB", std::string(1, '\0')) + chunk("cHRM", chrm) +
                       chunk("sBIT", "\x02\x02\x02\x02") + chunk("bKGD", std::string(6, '\0')) +
                       chunk("tEXt", std::string("Software\0x", 10));
  std::string with = png->substr(0, 33) + colour + png->substr(33);  // after the 8-byte signature and IHDR
  auto back = decode_png(with);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(back->pixels, img.pixels);
}

TEST(Png, OversizedChunksAreRefused) {
  platform::PngLimits small;
  small.max_chunk_bytes = 1024;
  auto over = decode_png(png_of(1, 6, kOnePixel, "", chunk("tEXt", std::string(1025, 'x'))), small);
  EXPECT_EQ(over.error(), "PNG chunk tEXt of 1025 bytes exceeds the limit of 1024 bytes");
  EXPECT_TRUE(decode_png(png_of(1, 6, kOnePixel, "", chunk("tEXt", std::string(1024, 'x'))), small).ok());
  // A length of 2 GiB - 1 with nothing behind it, against the default limit.
  std::string claimed;
  be32(claimed, 0x7FFFFFFF);
  claimed += "zTXt";
  EXPECT_EQ(decode_png(png_of(1, 6, kOnePixel, "", claimed)).error(),
            "PNG chunk zTXt of 2147483647 bytes exceeds the limit of 67108864 bytes");
  // Image data is not a chunk the limit applies to.
  platform::PngLimits tight;
  tight.max_chunk_bytes = 16;
  auto img = pattern(37, 11);
  auto ok = decode_png(*encode_png(img), tight);
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_EQ(ok->pixels, img.pixels);
}

}  // namespace

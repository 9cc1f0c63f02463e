// The X11 clipboard layer against a real X server, with xclip as the other program.
#include "platform/clipboard.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "platform/png.h"
#include "support/process.h"
#include "support/xvfb.h"
#include "xclip.h"

namespace {

namespace cb = platform::clipboard;
using testing_support::Process;
using testing_support::TempDir;
using testing_support::xclip_out;

// Fixed-seed generator, so each run gives the same pixels. Its output hardly compresses, which
// keeps the encoded PNG about as large as the raw pixels.
platform::RgbaImage noise(std::uint32_t w, std::uint32_t h) {
  platform::RgbaImage img{w, h, std::vector<std::uint8_t>(std::size_t(w) * h * 4)};
  std::uint32_t x = 12345;
  for (auto& b : img.pixels) {
    x = x * 1103515245 + 12345;
    // Takes bits 16 to 23 because the low bits of such a generator repeat after very few steps.
    b = static_cast<std::uint8_t>(x >> 16);
  }
  return img;
}

class X11Clipboard : public ::testing::Test {
 protected:
  // Runs before the members are destroyed. Reverse declaration order alone would release `clip`
  // ahead of `owners`.
  ~X11Clipboard() override { owners.clear(); }
  void xclip_put(const std::string& type, const std::string& data) { owners.put(type, data); }
  // Must stay declared before `clip`: members are initialised in order, so the Xvfb constructor
  // has finished when cb::system() runs.
  testing_support::Xvfb x;
  testing_support::XclipOwners owners;
  std::shared_ptr<cb::Backend> clip = cb::system();
};

TEST_F(X11Clipboard, TextFromAnotherProgramComesBackUnchanged) {
  xclip_put("UTF8_STRING", "  merhaba dünya \n");
  EXPECT_EQ(clip->read_text(), "  merhaba dünya \n");
  // Whitespace alone counts as no text, while whitespace around real text, as above, is kept.
  xclip_put("UTF8_STRING", " \t\n\n  ");
  EXPECT_EQ(clip->read_text(), std::nullopt);
  EXPECT_EQ(clip->read_image_png(), std::nullopt);
}

TEST_F(X11Clipboard, WrittenTextIsServedAfterTheCallReturns) {
  ASSERT_TRUE(clip->write_text("çok satırlı\nmetin").ok());
  EXPECT_EQ(xclip_out("UTF8_STRING"), "çok satırlı\nmetin");
  EXPECT_EQ(clip->read_text(), "çok satırlı\nmetin");
  // A second write by the same owner is a new claim: the next read sees it.
  ASSERT_TRUE(clip->write_text("ikinci").ok());
  EXPECT_EQ(clip->read_text(), "ikinci");
  EXPECT_EQ(xclip_out("UTF8_STRING"), "ikinci");
  // Another program takes over: ours is gone.
  xclip_put("UTF8_STRING", "başkası");
  EXPECT_EQ(clip->read_text(), "başkası");
}

TEST_F(X11Clipboard, ImagesBothWays) {
  auto img = noise(64, 48);
  auto png = platform::encode_png(img);
  ASSERT_TRUE(png.ok());
  xclip_put("image/png", *png);
  auto got = clip->read_image_png();
  ASSERT_TRUE(got.has_value());
  // Compared as decoded pixels, so the check does not depend on how the PNG was encoded.
  auto dec = platform::decode_png(*got);
  ASSERT_TRUE(dec.ok()) << dec.error();
  EXPECT_EQ(dec->pixels, img.pixels);

  ASSERT_TRUE(clip->write_image_png(*png).ok());
  auto served = platform::decode_png(xclip_out("image/png"));
  ASSERT_TRUE(served.ok()) << served.error();
  EXPECT_EQ(served->pixels, img.pixels);
}

// 20 MiB of picture needs INCR transfers in both directions.
TEST_F(X11Clipboard, LargeImageBothWays) {
  auto img = noise(2400, 2200);
  auto png = platform::encode_png(img);
  ASSERT_TRUE(png.ok());
  // The raw pixels take 2400 x 2200 x 4 = 21,120,000 bytes, barely above 20 << 20 = 20,971,520.
  // Smaller sides or more compressible pixels would fail here.
  ASSERT_GT(png->size(), 20u << 20);
  xclip_put("image/png", *png);
  std::optional<std::string> got;
  // An empty read is tried again, up to 100 times with 50 ms between, so about 5 seconds of pauses
  // before the assertion below fails.
  for (int i = 0; i < 100 && !got; ++i) {
    got = clip->read_image_png();
    if (!got) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->size(), png->size());
  // A plain bool keeps a mismatch from printing two strings of 20 MiB each.
  EXPECT_TRUE(*got == *png);

  ASSERT_TRUE(clip->write_image_png(*png).ok());
  auto served = platform::decode_png(xclip_out("image/png"));
  ASSERT_TRUE(served.ok()) << served.error();
  EXPECT_EQ(served->pixels, img.pixels);
}

TEST_F(X11Clipboard, FileListsKeepRegularFilesAndLinksToThem) {
  TempDir tmp;
  std::ofstream(tmp / "a b.txt") << "a";
  std::ofstream(tmp / "ç.bin") << "b";
  std::filesystem::create_directory(tmp / "dir");
  std::filesystem::create_symlink(tmp / "a b.txt", tmp / "link");
  std::string list = "file://" + (tmp / "a%20b.txt").string() + "\r\nfile://" + (tmp / "dir").string() + "\r\nfile://" +
                     (tmp / "missing").string() + "\r\nfile://" + (tmp / "link").string() + "\r\nfile://" +
                     (tmp / "%C3%A7.bin").string() + "\r\n";
  xclip_put("text/uri-list", list);
  auto files = clip->read_file_list();
  ASSERT_TRUE(files.has_value());
  // List order is kept, the folder and the missing path drop out, escapes are decoded, and the
  // link appears under its own path instead of its target's.
  std::vector<std::string> want = {(tmp / "a b.txt").string(), (tmp / "link").string(), (tmp / "ç.bin").string()};
  EXPECT_EQ(*files, want);

  xclip_put("x-special/gnome-copied-files", "copy\nfile://" + (tmp / "dir").string());
  EXPECT_EQ(clip->read_file_list(), std::nullopt);  // only a folder
}

TEST_F(X11Clipboard, ContentMarkedSecretIsNeverRead) {
  ASSERT_TRUE(clip->offer({{"UTF8_STRING", "hunter2"}, {"x-kde-passwordManagerHint", "secret"}}).ok());
  EXPECT_EQ(clip->read_text(), std::nullopt);
  // The same target with other content leaves the text readable, so its presence alone hides
  // nothing.
  ASSERT_TRUE(clip->offer({{"UTF8_STRING", "ordinary"}, {"x-kde-passwordManagerHint", ""}}).ok());
  EXPECT_EQ(clip->read_text(), "ordinary");
}

TEST_F(X11Clipboard, JpegBytesFailWithTheDecoderText) {
  auto r = clip->write_image_png(std::string("\xFF\xD8\xFF\xE0", 4));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Invalid PNG signature.");
}

TEST(NoDisplay, WritesAreNotSupportedAndReadsGiveNothing) {
  // Has to come before cb::system(). It changes the whole process and is not undone here; the
  // tests below do not use the system backend.
  unsetenv("DISPLAY");
  auto clip = cb::system();
  EXPECT_EQ(clip->read_text(), std::nullopt);
  EXPECT_EQ(clip->read_image_png(), std::nullopt);
  EXPECT_EQ(clip->read_file_list(), std::nullopt);
  auto r = clip->write_text("x");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), cb::kNotSupported);
}

TEST(Fingerprint, OrderSizeAndTimeMatter) {
  TempDir tmp;
  auto a = (tmp / "a").string(), b = (tmp / "b").string();
  // The temporary stream closes at the end of the statement, so the byte is in the file before the
  // fingerprint is taken.
  std::ofstream(a) << "1";
  std::ofstream(b) << "22";
  auto ab = cb::file_list_fingerprint({a, b});
  EXPECT_NE(ab, cb::file_list_fingerprint({b, a}));
  EXPECT_EQ(ab, cb::file_list_fingerprint({a, b}));
  EXPECT_EQ(cb::file_list_fingerprint({}), "");
  // A missing file still gets an entry, with size 0 and `?` in the last field.
  EXPECT_EQ(cb::file_list_fingerprint({(tmp / "none").string()}), (tmp / "none").string() + "|0|?;");
  EXPECT_NE(ab.find(a + "|1|"), std::string::npos);
  // Grows the file from 1 to 5 bytes, so the fingerprint differs even if the timestamp is too
  // coarse to change.
  std::ofstream(a, std::ios::app) << "more";
  EXPECT_NE(ab, cb::file_list_fingerprint({a, b}));
}

TEST(MemoryClipboard, SameRulesAsTheSystemOne) {
  cb::MemoryBackend m;
  m.set_text(" \n\t");
  EXPECT_EQ(m.read_text(), std::nullopt);
  m.set_text(" x ");
  EXPECT_EQ(m.read_text(), " x ");
  m.set_secret(true);
  EXPECT_EQ(m.read_text(), std::nullopt);
  m.set_secret(false);
  EXPECT_FALSE(m.write_image_png("not png").ok());
  // The refused image above must not count as a write.
  EXPECT_EQ(m.writes(), 0);
  EXPECT_TRUE(cb::is_blank("\xE3\x80\x80 \xC2\xA0"));  // ideographic and no-break spaces
  // U+3001, a punctuation mark, differs from the ideographic space only in its last byte, so the
  // whole sequence has to be compared.
  EXPECT_FALSE(cb::is_blank("\xE3\x80\x81"));
}

TEST(UriList, Parsing) {
  // Dropped are the comment, the bare word `copy`, the foreign host, the http address and the
  // escaped NUL. The `localhost` form and the bare absolute path are kept.
  auto p = cb::paths_from_uri_list(
      "# comment\r\ncopy\nfile:///a%20b\nfile://localhost/c\nfile://other/d\nhttp://x/y\n/e\nfile:///f%00g\n");
  std::vector<std::string> want = {"/a b", "/c", "/e"};
  EXPECT_EQ(p, want);
  // A NUL inside a line, written as it is, names no path either (it would end
  // the path early, at another file); NULs ending a line are padding.
  using namespace std::string_literals;
  // The `s` suffix keeps the embedded NULs; as a plain C string the input would end after
  // `/tmp/x`.
  p = cb::paths_from_uri_list("file:///tmp/x\0.png\n/h\0i\nfile:///j\0\0\n"s);
  EXPECT_EQ(p, std::vector<std::string>{"/j"});
}

}  // namespace

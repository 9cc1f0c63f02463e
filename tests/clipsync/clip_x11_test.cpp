// The whole path through quorin-cmd on a real X server, with xclip as the
// other program and the fake service as the pool: what is copied here lands in
// the pool, and items of an allowed device land in this clipboard without
// coming back.
#include <gtest/gtest.h>

#include <fstream>

#include "core/base64.h"
#include "core/sha256.h"
#include "platform/png.h"
#include "platform/xclip.h"
#include "support/fake_service.h"
#include "support/runner_client.h"
#include "support/xvfb.h"

namespace {

using testing_support::OJson;
using testing_support::xclip_out;
using namespace std::chrono_literals;

// Fills each byte from its column, row and channel, cut to 8 bits. With w = 320 and seed 7, byte
// 1285 belongs to pixel 321, which is column 1, row 1, channel 1: 3 + 7 + 60 = 70. Alpha varies as
// well, so a round trip that drops or flattens it changes the pixels.
platform::RgbaImage picture(std::uint32_t w, std::uint32_t h, std::uint32_t seed) {
  platform::RgbaImage img{w, h, std::vector<std::uint8_t>(std::size_t(w) * h * 4)};
  for (std::size_t i = 0; i < img.pixels.size(); ++i)
    img.pixels[i] = static_cast<std::uint8_t>((i / 4 % w) * 3 + (i / 4 / w) * seed + i % 4 * 60);
  return img;
}

TEST(ClipOverX11, CopiesGoToThePoolAndItemsOfAllowedDevicesComeHere) {
  testing_support::Xvfb x;
  testing_support::FakeService svc;
  testing_support::TempDir home;
  testing_support::XclipOwners xclip;
  // Declared last, so it is destroyed first, while the X server, the service and the home folder
  // it uses still exist.
  testing_support::RunnerClient r(home.path(), {{"DISPLAY", x.display()}});
  std::string token = svc.make_user("ayse");

  auto reg = r.call("sync_register", {{"token", token},
                                      {"api", svc.origin()},
                                      {"name", "masaüstü"},
                                      {"platform", "linux"},
                                      {"roots", OJson::array()}});
  ASSERT_TRUE(reg.ok) << reg.error;
  // Device 77 is never registered; the id only has to match the one that `put` below writes into
  // its items. The three send switches are given because a switch left out keeps its stored value.
  auto set = r.call(
      "clip_set_settings",
      {{"autoSend", true}, {"autoReceiveFrom", {77}}, {"sendText", true}, {"sendImage", true}, {"sendFile", true}});
  ASSERT_TRUE(set.ok) << set.error;

  // Copied here: a text, an image, two files.
  xclip.put("UTF8_STRING", "X11 üzerinden metin");
  auto text = r.wait_event("clip:sent", 20s);
  ASSERT_TRUE(text);
  EXPECT_EQ((*text)["text"], "X11 üzerinden metin");

  std::string png = *platform::encode_png(picture(320, 240, 7));
  xclip.put("image/png", png);
  auto image = r.wait_event("clip:sent", 20s);
  ASSERT_TRUE(image);
  EXPECT_EQ((*image)["kind"], "image");
  // The hash is taken over the PNG bytes as offered on the clipboard, not over the decoded pixels.
  EXPECT_EQ((*image)["hash"], core::sha256_hex(png));

  testing_support::TempDir files;
  std::ofstream(files / "not lar.txt") << "notlar";
  std::ofstream(files / "b.bin", std::ios::binary) << std::string(5000, 'b');
  // The list has the text/uri-list form: one URI per line, each ended by CRLF, with the space
  // written as %20. The name must come back decoded, as `not lar.txt`.
  xclip.put("text/uri-list",
            "file://" + files.path().string() + "/not%20lar.txt\r\nfile://" + (files / "b.bin").string() + "\r\n");
  // Each file is an item of its own with its own event, in the order of the list.
  auto f1 = r.wait_event("clip:sent", 20s);
  auto f2 = r.wait_event("clip:sent", 20s);
  ASSERT_TRUE(f1 && f2);
  EXPECT_EQ((*f1)["fileName"], "not lar.txt");
  EXPECT_EQ((*f1)["mime"], "text/plain");
  EXPECT_EQ((*f2)["fileName"], "b.bin");
  EXPECT_EQ((*f2)["size"], 5000);

  auto [status, pool] = svc.request("GET", "/__test/clipboard/items");
  ASSERT_EQ(status, 200);
  // One text, one image and two files.
  EXPECT_EQ(nlohmann::json::parse(pool).size(), 4u);

  // From another device of the user, which is allowed: into this clipboard.
  auto put = [&](OJson fields) {
    fields["token"] = token;
    fields["deviceId"] = 77;
    auto [st, body] = svc.request("POST", "/__test/clipboard/put", fields.dump());
    EXPECT_EQ(st, 200) << body;
    return OJson::parse(body);
  };
  auto got = r.call("clip_received", {{"item", put({{"kind", "text"}, {"text", "öteki cihazdan"}})}});
  ASSERT_TRUE(got.ok) << got.error;
  EXPECT_EQ(got.result, true);
  EXPECT_EQ(xclip_out("UTF8_STRING"), "öteki cihazdan");

  auto other = picture(200, 100, 3);
  // The picture's bytes go only to the service. A clip item has no field for them, so the command
  // must get them from the pool.
  OJson img = put({{"kind", "image"},
                   {"mime", "image/png"},
                   {"fileName", "pano.png"},
                   {"contentB64", core::base64_encode(*platform::encode_png(other))}});
  got = r.call("clip_received", {{"item", img}});
  ASSERT_TRUE(got.ok) << got.error;
  EXPECT_EQ(got.result, true);
  auto served = platform::decode_png(xclip_out("image/png"));
  ASSERT_TRUE(served.ok()) << served.error();
  // Pixels are compared and not PNG bytes, since the same picture can be encoded in more than one
  // way.
  EXPECT_EQ(served->pixels, other.pixels);

  // Neither comes back: three more cycles (two of them even) send nothing.
  auto back = r.wait_event("clip:sent", 3500ms);
  EXPECT_FALSE(back) << "sent again: " << back->dump();
  // The four items sent from here plus the two put for device 77; an item sent back would make it
  // seven.
  EXPECT_EQ(nlohmann::json::parse(svc.request("GET", "/__test/clipboard/items").second).size(), 6u);
}

}  // namespace

// ssh_read_key_file: the screening of a chosen key file.
#include <gtest/gtest.h>

#include "harness.h"

namespace {

using namespace ssh_test;
namespace fs = std::filesystem;

TEST(SshKeyFile, Screening) {
  Harness h;
  const std::string block = "-----BEGIN OPENSSH PRIVATE KEY-----\nAAAA\n-----END OPENSSH PRIVATE KEY-----\n";
  std::string exact = "x\n" + block;
  exact.resize(65536, '\n');
  const std::string no_block =
      "Dosyada özel anahtar bulunamadı (PEM/OpenSSH 'PRIVATE KEY' bloğu yok). .pub dosyasını değil, özel anahtarı seç.";
  struct Case {
    std::string name;
    std::optional<std::string> body;  // none: not made
    std::string want;                 // the text returned, or the failure
    bool ok;
  };
  const std::vector<Case> cases = {
      {"exact", exact, exact, true},
      {"around", "comment\n\n" + block + "\ntrailer", "comment\n\n" + block + "\ntrailer", true},
      {"too-big", exact + "x", "Bu bir anahtar dosyasına benzemiyor (64 KB'dan büyük)", false},
      {"public", "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIB user@host\n", no_block, false},
      {"lower", "-----begin openssh private key-----\n", no_block, false},
      {"empty", "", no_block, false},
      {"latin1", "PRIVATE KEY \xe7\n", "Dosya okunamadı: stream did not contain valid UTF-8", false},
      {"missing", std::nullopt, "Dosya okunamadı: No such file or directory", false},
  };
  for (const Case& c : cases) {
    fs::path p = h.home / c.name;
    if (c.body) write_file(p, *c.body);
    auto r = h.call("ssh_read_key_file", {{"path", p.string()}});
    if (c.ok)
      EXPECT_TRUE(r && *r == Json(c.want)) << c.name << ": " << (r ? "other text" : r.error());
    else
      EXPECT_EQ(r ? "returned" : r.error(), c.want) << c.name;
  }
  // A link counts as its target; a folder cannot be read as text.
  fs::create_symlink(h.home / "around", h.home / "link");
  auto linked = h.call("ssh_read_key_file", {{"path", (h.home / "link").string()}});
  EXPECT_TRUE(linked && linked->get<std::string>().rfind("comment", 0) == 0);
  fs::create_directory(h.home / "folder");
  EXPECT_EQ(h.call("ssh_read_key_file", {{"path", (h.home / "folder").string()}}).error(),
            "Dosya okunamadı: Is a directory");
  EXPECT_EQ(h.call("ssh_read_key_file", Json::object()).error(),
            "invalid args `path` for command `ssh_read_key_file`: command ssh_read_key_file missing required key path");
}

}  // namespace

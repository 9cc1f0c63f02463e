// Build step: reads every file of an interface dist folder, compresses each with
// Brotli, computes the CSP hash of every script, builds the perfect-hash index and
// writes one C++ source holding it all as constant data (plus a depfile).
//
//   quorin-asset-gen DIST_DIR OUT_CPP DEPFILE
#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "context/asset_hash.h"

namespace fs = std::filesystem;

namespace {

struct File {
  std::string key;  // "/" + relative path with forward slashes
  fs::path source;
  std::string raw;
  std::string packed;
};

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string brotli(const std::string& raw) {
  std::string out(BrotliEncoderMaxCompressedSize(raw.size()) + 64, '\0');
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, 24, BROTLI_MODE_GENERIC, raw.size(),
                             reinterpret_cast<const uint8_t*>(raw.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    std::cerr << "asset-gen: brotli failed\n";
    std::exit(1);
  }
  out.resize(size);
  return out;
}

std::string csp_hash(const std::string& raw) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(raw.data(), raw.size(), digest, &len, EVP_sha256(), nullptr);
  unsigned char b64[64];
  int n = EVP_EncodeBlock(b64, digest, static_cast<int>(len));
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64), n) + "'";
}

// Hash and displace: buckets, largest first, each get the first seed that sends
// all their keys to free slots of a table of exactly n slots.
bool build_index(const std::vector<File>& files, std::size_t buckets, std::vector<std::uint32_t>& disp,
                 std::vector<int>& slot_of) {
  const std::size_t n = files.size();
  std::vector<std::vector<int>> members(buckets);
  for (std::size_t i = 0; i < n; ++i) members[context::asset_hash(files[i].key, 0) % buckets].push_back(int(i));
  std::vector<std::size_t> order(buckets);
  for (std::size_t b = 0; b < buckets; ++b) order[b] = b;
  std::stable_sort(order.begin(), order.end(), [&](auto a, auto b) { return members[a].size() > members[b].size(); });
  disp.assign(buckets, 0);
  slot_of.assign(n, -1);
  std::vector<bool> used(n, false);
  for (std::size_t b : order) {
    if (members[b].empty()) continue;
    bool placed = false;
    for (std::uint32_t seed = 1; seed < (1u << 22) && !placed; ++seed) {
      std::vector<std::size_t> slots;
      bool ok = true;
      for (int i : members[b]) {
        std::size_t s = context::asset_hash(files[i].key, seed) % n;
        if (used[s] || std::find(slots.begin(), slots.end(), s) != slots.end()) {
          ok = false;
          break;
        }
        slots.push_back(s);
      }
      if (!ok) continue;
      for (std::size_t k = 0; k < slots.size(); ++k) {
        used[slots[k]] = true;
        slot_of[members[b][k]] = int(slots[k]);
      }
      disp[b] = seed;
      placed = true;
    }
    if (!placed) return false;
  }
  return true;
}

std::string c_literal(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 3);
  std::size_t col = 0;
  out += '"';
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
      out += static_cast<char>(c);
      col += 1;
    } else {
      char buf[5];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
      col += 4;
    }
    if (col >= 120) {
      out += "\"\n\"";
      col = 0;
    }
  }
  out += '"';
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: quorin-asset-gen DIST_DIR OUT_CPP DEPFILE\n";
    return 2;
  }
  fs::path dist = argv[1];
  if (!fs::is_directory(dist) || !fs::exists(dist / "index.html")) {
    std::cerr << "asset-gen: " << dist << " has no index.html\n";
    return 1;
  }
  std::vector<File> files;
  std::vector<fs::path> dirs{dist};
  for (auto& e : fs::recursive_directory_iterator(dist)) {
    if (e.is_directory()) dirs.push_back(e.path());
    if (!e.is_regular_file()) continue;
    File f;
    f.source = e.path();
    f.key = "/" + fs::relative(e.path(), dist).generic_string();
    f.raw = read_file(e.path());
    f.packed = brotli(f.raw);
    files.push_back(std::move(f));
  }
  std::sort(files.begin(), files.end(), [](auto& a, auto& b) { return a.key < b.key; });

  std::vector<std::uint32_t> disp;
  std::vector<int> slot_of;
  std::size_t buckets = std::max<std::size_t>(1, files.size() / 4);
  while (!build_index(files, buckets, disp, slot_of)) ++buckets;

  std::vector<const File*> by_slot(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) by_slot[slot_of[i]] = &files[i];

  std::ostringstream out;
  out << "// Generated by quorin-asset-gen from the interface's dist folder. Do not edit.\n"
      << "#include \"context/assets.h\"\n\nnamespace {\n\nconst char kBlob[] =\n";
  std::size_t offset = 0;
  std::string all;
  for (const File* f : by_slot) all += f->packed;
  out << c_literal(all) << ";\n\n";
  out << "constexpr context::AssetEntry kEntries[] = {\n";
  for (const File* f : by_slot) {
    out << "    {" << c_literal(f->key) << ", " << offset << "u, " << f->packed.size() << "u, " << f->raw.size() << "u},\n";
    offset += f->packed.size();
  }
  out << "};\n\nconstexpr std::uint32_t kDisplacements[] = {";
  for (std::size_t i = 0; i < disp.size(); ++i) out << (i ? ", " : "") << disp[i] << "u";
  out << "};\n\nconstexpr std::string_view kScriptHashes[] = {\n";
  std::size_t scripts = 0;
  for (const File& f : files) {
    if (f.key.size() >= 3 && f.key.compare(f.key.size() - 3, 3, ".js") == 0) {
      out << "    " << c_literal(csp_hash(f.raw)) << ",\n";
      ++scripts;
    }
  }
  if (scripts == 0) out << "    \"\",\n";
  out << "};\n\n}  // namespace\n\nconst context::AssetTable& context::embedded_assets() {\n"
      << "  static const AssetTable table{kEntries, kDisplacements, reinterpret_cast<const unsigned char*>(kBlob),\n"
      << "                                std::span<const std::string_view>(kScriptHashes, " << scripts << ")};\n"
      << "  return table;\n}\n";

  std::string text = out.str();
  fs::path out_path = argv[2];
  fs::path tmp = out_path;
  tmp += ".tmp";
  {
    std::ofstream o(tmp, std::ios::binary);
    o << text;
    if (!o) {
      std::cerr << "asset-gen: cannot write " << tmp << "\n";
      return 1;
    }
  }
  // Unchanged output keeps its time stamp, so nothing downstream rebuilds.
  if (!fs::exists(out_path) || read_file(out_path) != text)
    fs::rename(tmp, out_path);
  else
    fs::remove(tmp);

  std::ofstream dep(argv[3]);
  auto esc = [](const fs::path& p) {
    std::string s;
    for (char c : p.string()) {
      if (c == ' ' || c == '#') s += '\\';
      s += c;
    }
    return s;
  };
  dep << esc(out_path) << ":";
  for (auto& d : dirs) dep << " \\\n  " << esc(d);
  for (auto& f : files) dep << " \\\n  " << esc(f.source);
  dep << "\n";
  std::cout << "asset-gen: " << files.size() << " files, " << all.size() << " compressed bytes, " << scripts
            << " script hashes, " << disp.size() << " displacements\n";
  return 0;
}

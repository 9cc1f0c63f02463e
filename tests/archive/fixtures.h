// Archive fixtures built byte by byte where the standard tools cannot make them
// (hostile names, links, hand-chosen methods and flags), and a shell helper for
// the tools that can (zip, 7zz, bsdtar, gzip).
#pragma once

#include <lzma.h>
#include <sys/wait.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fixtures {

inline std::uint32_t crc32_of(const std::string& s) {
  return static_cast<std::uint32_t>(::crc32(0, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size())));
}

inline void le(std::string& out, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Little-endian fields in order, each as {value, width in bytes}.
inline void le_fields(std::string& out, std::initializer_list<std::pair<std::uint64_t, int>> fields) {
  for (auto [v, n] : fields) le(out, v, n);
}

inline void write_file(const std::filesystem::path& p, const std::string& data) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << data;
}

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// Runs a shell command; answers its exit status and standard output.
inline std::pair<int, std::string> sh(const std::string& cmd) {
  std::string out;
  FILE* f = ::popen((cmd + " 2>&1").c_str(), "r");
  if (!f) return {-1, ""};
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  int st = ::pclose(f);
  return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, out};
}

inline std::string quote(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

// ---- ZIP -------------------------------------------------------------------

struct ZipItem {
  std::string name;
  std::string data;  // as stored (already compressed for other methods)
  std::uint16_t method = 0;
  std::uint32_t crc = 0;   // of the uncompressed content
  std::uint64_t size = 0;  // uncompressed
  std::uint16_t flags = 0;
  std::uint32_t unix_mode = 0;   // 0: made on DOS, no mode
  std::uint64_t zip64_size = 0;  // when set: the central directory declares this size in a ZIP64 field
  std::string central_extra{};   // further extra fields of the central directory entry
};

// The Unicode path extra field (0x7075): `name` in UTF-8 for the header name `raw`.
inline std::string unicode_path_field(const std::string& raw, const std::string& name) {
  std::string f;
  le_fields(f, {{0x7075, 2}, {5 + name.size(), 2}, {1, 1}, {crc32_of(raw), 4}});
  return f + name;
}

inline ZipItem stored(std::string name, std::string content, std::uint32_t unix_mode = 0100644) {
  ZipItem z{std::move(name), content, 0, crc32_of(content), content.size(), 0, unix_mode};
  return z;
}

// The end of central directory record.
inline void zip_end(std::string& out, std::uint64_t entries, std::uint64_t cd_size, std::uint64_t cd_at) {
  le_fields(out, {{0x06054b50, 4}, {0, 4}, {entries, 2}, {entries, 2}, {cd_size, 4}, {cd_at, 4}, {0, 2}});
}

// The ZIP64 end records, then an end record that defers to them.
inline void zip64_end(std::string& out, std::uint64_t entries, std::uint64_t cd_size, std::uint64_t cd_at) {
  std::uint64_t rec_at = out.size();
  le_fields(out, {{0x06064b50, 4},
                  {44, 8},
                  {45, 2},
                  {45, 2},
                  {0, 4},
                  {0, 4},
                  {entries, 8},
                  {entries, 8},
                  {cd_size, 8},
                  {cd_at, 8}});
  le_fields(out, {{0x07064b50, 4}, {0, 4}, {rec_at, 8}, {1, 4}});
  zip_end(out, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF);
}

inline std::string zip_archive(const std::vector<ZipItem>& items, bool zip64 = false) {
  std::string out, cd;
  for (const auto& it : items) {
    std::uint64_t offset = out.size();
    le(out, 0x04034b50, 4);
    le(out, 20, 2);
    le(out, it.flags, 2);
    le(out, it.method, 2);
    le(out, 0, 4);
    le(out, it.crc, 4);
    le(out, it.data.size(), 4);
    le(out, it.size, 4);
    le(out, it.name.size(), 2);
    le(out, 0, 2);
    out += it.name + it.data;
    le(cd, 0x02014b50, 4);
    le(cd, it.unix_mode ? 0x0314 : 0x0014, 2);
    le(cd, 20, 2);
    le(cd, it.flags, 2);
    le(cd, it.method, 2);
    le(cd, 0, 4);
    le(cd, it.crc, 4);
    le(cd, it.data.size(), 4);
    le(cd, it.zip64_size ? 0xFFFFFFFF : it.size, 4);
    le(cd, it.name.size(), 2);
    le(cd, (it.zip64_size ? 12 : 0) + it.central_extra.size(), 2);
    le(cd, 0, 4);
    le(cd, 0, 2);
    le(cd, static_cast<std::uint64_t>(it.unix_mode) << 16, 4);
    le(cd, offset, 4);
    cd += it.name;
    if (it.zip64_size) {
      le(cd, 0x0001, 2);
      le(cd, 8, 2);
      le(cd, it.zip64_size, 8);
    }
    cd += it.central_extra;
  }
  std::uint64_t cd_at = out.size();
  out += cd;
  if (zip64)
    zip64_end(out, items.size(), cd.size(), cd_at);
  else
    zip_end(out, items.size(), cd.size(), cd_at);
  return out;
}

// ---- tar -------------------------------------------------------------------

struct TarItem {
  std::string name;
  char type = '0';
  std::string data;
  std::string link;
  unsigned mode = 0644;
  long mtime = 1700000000;
  // When set: the size the header declares ('0', and '5' where no data follows), or the
  // whole size of a GNU sparse entry ('S').
  std::uint64_t size = 0;
  // 'S': where the pieces of `data` go, as (offset, length), at most four.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> sparse;
};

// An octal number field, or GNU base-256 when it does not fit.
inline void tar_number(char* field, std::size_t width, std::uint64_t v) {
  if (v < (std::uint64_t{1} << ((width - 1) * 3))) {
    std::snprintf(field, width, "%0*llo", static_cast<int>(width - 1), static_cast<unsigned long long>(v));
    return;
  }
  for (std::size_t i = width; i-- > 1;) {
    field[i] = static_cast<char>(v & 0xFF);
    v >>= 8;
  }
  field[0] = static_cast<char>(0x80);
}

inline std::string tar_archive(const std::vector<TarItem>& items) {
  std::string out;
  for (const auto& it : items) {
    char h[512] = {};
    const bool data = std::string_view("0SxgLK").find(it.type) != std::string_view::npos;
    std::snprintf(h, 100, "%s", it.name.c_str());
    std::snprintf(h + 100, 8, "%07o", it.mode);
    std::snprintf(h + 108, 8, "%07o", 0);
    std::snprintf(h + 116, 8, "%07o", 0);
    tar_number(h + 124, 12,
               it.type == '5'              ? it.size
               : !data                     ? 0
               : it.size && it.type == '0' ? it.size
                                           : it.data.size());
    std::snprintf(h + 136, 12, "%011lo", it.mtime);
    h[156] = it.type;
    std::snprintf(h + 157, 100, "%s", it.link.c_str());
    std::memcpy(h + 257,
                "ustar\0"
                "00",
                8);
    if (it.type == 'S') {
      std::memcpy(h + 257, "ustar  ", 8);  // GNU
      for (std::size_t i = 0; i < it.sparse.size() && i < 4; ++i) {
        tar_number(h + 386 + 24 * i, 12, it.sparse[i].first);
        tar_number(h + 398 + 24 * i, 12, it.sparse[i].second);
      }
      tar_number(h + 483, 12, it.size);
    }
    std::memset(h + 148, ' ', 8);
    unsigned sum = 0;
    for (unsigned char c : h) sum += c;
    std::snprintf(h + 148, 8, "%06o", sum);
    out.append(h, 512);
    if (data) {
      out += it.data;
      out.append((512 - it.data.size() % 512) % 512, '\0');
    }
  }
  out.append(1024, '\0');
  return out;
}

// Deflate at level 9: raw with `window_bits` -15, gzip with 31.
inline std::string deflated(const std::string& data, int window_bits) {
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, window_bits, 9, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, static_cast<uLong>(data.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

inline std::string gzip_of(const std::string& data) { return deflated(data, 31); }

// ---- 7z (one file in one folder, Copy method, header not compressed) ------

inline void sevenz_number(std::string& out, std::uint64_t v) {
  if (v < 0x80) {
    out += static_cast<char>(v);
    return;
  }
  out += static_cast<char>(0xFF);
  le(out, v, 8);
}

// One file whose folder declares `size` unpacked bytes over the packed bytes
// `data`, decoded by the method of id `method` (one to three bytes).
inline std::string sevenz_one(const std::string& name, const std::string& data, std::uint64_t size,
                              const std::string& method) {
  std::string h = "\x01\x04";  // header, main streams
  h += "\x06";                 // pack info: at 0, one stream, its size
  sevenz_number(h, 0);
  sevenz_number(h, 1);
  h += "\x09";
  sevenz_number(h, data.size());
  h += std::string("\x00\x07\x0B\x01\x00", 5);  // end; unpack info: one folder, inline
  h += "\x01";                                  // one coder, its id
  h += static_cast<char>(method.size());
  h += method;
  h += "\x0C";  // its unpacked size
  sevenz_number(h, size);
  h += std::string("\x00\x08\x00\x00", 4);  // end of unpack info; one substream; end of streams info
  std::string names(1, '\0');               // not external; UTF-16LE, NUL-ended
  for (char c : name) names += std::string{c, '\0'};
  names += std::string(2, '\0');
  h += "\x05\x01\x11";  // files info: one file; its name
  sevenz_number(h, names.size());
  h += names;
  h += std::string("\x00\x00", 2);  // end of files info, of header
  std::string start;
  le_fields(start, {{data.size(), 8}, {h.size(), 8}, {crc32_of(h), 4}});
  std::string out("7z\xBC\xAF\x27\x1C\x00\x04", 8);
  le(out, crc32_of(start), 4);
  return out + start + data + h;
}

inline std::string sevenz_copy(const std::string& name, const std::string& data, std::uint64_t size) {
  return sevenz_one(name, data, size, std::string(1, '\0'));
}

// A 7z archive whose next header is `header` as given, after `packed` bytes of streams;
// `next_size` overrides the size the start header gives it.
inline std::string sevenz_raw(const std::string& packed, const std::string& header, std::uint64_t next_size = 0) {
  std::string start;
  le_fields(start, {{packed.size(), 8}, {next_size ? next_size : header.size(), 8}, {crc32_of(header), 4}});
  std::string out("7z\xBC\xAF\x27\x1C\x00\x04", 8);
  le(out, crc32_of(start), 4);
  return out + start + packed + header;
}

// A header that says only how many files there are, without anything about them.
inline std::string sevenz_files_header(std::uint64_t files) {
  std::string h = "\x01\x05";  // header, files info
  sevenz_number(h, files);
  return h + std::string("\x00\x00", 2);  // end of its properties, of the header
}

// An encoded header's start: its pack info, one stream of `packed` bytes at 0.
inline std::string sevenz_encoded_pack_info(std::uint64_t packed) {
  std::string h = "\x17\x06";
  sevenz_number(h, 0);
  sevenz_number(h, 1);
  h += "\x09";
  sevenz_number(h, packed);
  return h;
}

// A 7z archive whose header is stored (Copy) as a packed stream, declared to unpack to `unpacked` bytes.
inline std::string sevenz_encoded(const std::string& header, std::uint64_t unpacked) {
  std::string h = sevenz_encoded_pack_info(header.size());
  h += std::string("\x00\x07\x0B\x01\x00\x01\x01\x00\x0C", 9);  // one folder: one coder, Copy
  sevenz_number(h, unpacked);
  h += std::string("\x00\x00", 2);
  return sevenz_raw(header, h);
}

// A 7z archive whose header is LZMA-packed: `prefix` followed by zeros up to
// `unpacked` bytes, encoded piece by piece (never held whole). The packed
// stream is padded to the smallest size for which a reader that allows a
// thousandfold unpacking (plus 1 MiB) takes the unpacked size as plausible.
inline std::string sevenz_lzma_encoded(const std::string& prefix, std::uint64_t unpacked) {
  lzma_options_lzma opt;
  lzma_lzma_preset(&opt, 1);
  lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
  lzma_stream z = LZMA_STREAM_INIT;
  if (lzma_raw_encoder(&z, filters) != LZMA_OK) return "";
  const std::string zeros(1 << 20, '\0');
  std::string packed;
  char out[1 << 16];
  std::uint32_t crc = crc32_of(prefix);
  std::uint64_t fed = 0;
  for (bool done = false; !done;) {
    std::string_view piece =
        fed < prefix.size() ? std::string_view(prefix).substr(fed)
                            : std::string_view(zeros).substr(0, std::min<std::uint64_t>(zeros.size(), unpacked - fed));
    if (fed >= prefix.size())
      crc = static_cast<std::uint32_t>(
          ::crc32(crc, reinterpret_cast<const Bytef*>(piece.data()), static_cast<uInt>(piece.size())));
    fed += piece.size();
    z.next_in = reinterpret_cast<const std::uint8_t*>(piece.data());
    z.avail_in = piece.size();
    const lzma_action action = fed == unpacked ? LZMA_FINISH : LZMA_RUN;
    do {
      z.next_out = reinterpret_cast<std::uint8_t*>(out);
      z.avail_out = sizeof out;
      done = lzma_code(&z, action) == LZMA_STREAM_END;
      packed.append(out, sizeof out - z.avail_out);
    } while (z.avail_in > 0 || (action == LZMA_FINISH && !done));
  }
  lzma_end(&z);
  const std::uint64_t plausible = unpacked > (1u << 20) ? (unpacked - (1u << 20) + 999) / 1000 : 0;
  if (packed.size() < plausible) packed.resize(plausible, '\0');
  std::uint32_t props_size = 0;
  lzma_properties_size(&props_size, &filters[0]);
  std::string props(props_size, '\0');
  lzma_properties_encode(&filters[0], reinterpret_cast<std::uint8_t*>(props.data()));

  std::string h = sevenz_encoded_pack_info(packed.size());
  h += std::string("\x00\x07\x0B\x01\x00", 5);  // unpack info: one folder, inline
  h += "\x01\x23\x03\x01\x01";                  // one coder, with properties: LZMA
  sevenz_number(h, props.size());
  h += props + "\x0C";
  sevenz_number(h, unpacked);
  h += "\x0A\x01";  // its CRC
  le(h, crc, 4);
  h += std::string("\x00\x00", 2);
  return sevenz_raw(packed, h);
}

// An LZMA-packed header of `unpacked` bytes whose pack info claims a stream,
// with its CRC, for every bit of what follows.
inline std::string sevenz_lying_pack_streams(std::uint64_t unpacked) {
  std::string h = "\x01\x04\x06";  // header, main streams, pack info at 0
  sevenz_number(h, 0);
  sevenz_number(h, (unpacked - h.size() - 9) * 8);
  h += "\x0A\x01";  // CRCs, all defined
  return sevenz_lzma_encoded(h, unpacked);
}

// ---- RAR (stored entries only) --------------------------------------------

struct RarItem {
  std::string name;
  std::string data;
  bool dir = false;
  bool encrypted = false;
};

// RAR 4: marker, archive header, one file header per item, end block.
inline std::string rar4(const std::vector<RarItem>& items, bool bad_header_crc = false) {
  auto block = [&](std::string body_from_type) {
    std::string b;
    std::uint32_t crc = crc32_of(body_from_type) & 0xFFFF;
    le(b, crc, 2);
    return b + body_from_type;
  };
  std::string out = std::string("Rar!\x1a\x07\x00", 7);
  std::string main;
  le(main, 0x73, 1);
  le(main, 0, 2);
  le(main, 13, 2);
  le(main, 0, 6);
  out += block(main);
  for (const auto& it : items) {
    std::string h;
    le(h, 0x74, 1);
    std::uint16_t flags = 0x8000 | (it.dir ? 0xE0 : 0) | (it.encrypted ? 0x04 : 0);
    le(h, flags, 2);
    le(h, 32 + it.name.size(), 2);
    le(h, it.data.size(), 4);
    le(h, it.data.size(), 4);
    le(h, 3, 1);  // Unix
    le(h, crc32_of(it.data), 4);
    le(h, (44u << 25) | (1u << 21) | (1u << 16), 4);  // 2024-01-01 DOS time
    le(h, 29, 1);
    le(h, 0x30, 1);  // stored
    le(h, it.name.size(), 2);
    le(h, it.dir ? 040755 : 0100644, 4);
    h += it.name;
    std::string b = block(h);
    if (bad_header_crc) b[0] ^= 0x55;
    out += b + it.data;
  }
  std::string end;
  le(end, 0x7B, 1);
  le(end, 0x4000, 2);
  le(end, 7, 2);
  out += block(end);
  return out;
}

inline void vint(std::string& out, std::uint64_t v) {
  do {
    std::uint8_t b = v & 0x7F;
    v >>= 7;
    if (v) b |= 0x80;
    out += static_cast<char>(b);
  } while (v);
}

// RAR 5: signature, main header, one file header per item, end header.
inline std::string rar5(const std::vector<RarItem>& items) {
  auto header = [](const std::string& body) {
    std::string sized;
    vint(sized, body.size());
    sized += body;
    std::string out;
    le(out, crc32_of(sized), 4);
    return out + sized;
  };
  std::string out = std::string("Rar!\x1a\x07\x01\x00", 8);
  std::string main;
  vint(main, 1);
  vint(main, 0);
  vint(main, 0);
  out += header(main);
  for (const auto& it : items) {
    std::string h;
    vint(h, 2);
    vint(h, 0x0002);  // a data area, empty for folders
    vint(h, it.dir ? 0 : it.data.size());
    vint(h, (it.dir ? 0x0001 : 0x0004) | 0x0002);  // directory or CRC, and a time
    vint(h, it.data.size());
    vint(h, it.dir ? 040755 : 0100644);
    le(h, 1700000000, 4);
    if (!it.dir) le(h, crc32_of(it.data), 4);
    vint(h, 0);  // version 0, stored
    vint(h, 1);  // Unix
    vint(h, it.name.size());
    h += it.name;
    out += header(h) + (it.dir ? "" : it.data);
  }
  std::string end;
  vint(end, 5);
  vint(end, 0);
  vint(end, 0);
  out += header(end);
  return out;
}

}  // namespace fixtures

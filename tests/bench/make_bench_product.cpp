// varnelo-bench-product: writes the benchmark's products, byte for byte the
// same for the same arguments (fixed seeds, own generator, no library
// randomness).
//
//   varnelo-bench-product files DIR COUNT SIZE SEED
//       COUNT files of SIZE bytes each
//   varnelo-bench-product tree DIR COUNT TOTAL SEED
//       COUNT files in folders, TOTAL bytes in all: many small files (a few
//       hundred bytes to tens of KiB), fewer large ones (up to a few MiB)
//   varnelo-bench-product change DIR COUNT SEED
//       new content for COUNT files of DIR, spread over its sorted list
//       (VarneloSetup.exe excepted), each within 10% of its old size
//   varnelo-bench-product one FILE SIZE SEED [sparse]
//       one file of SIZE bytes; "sparse": 64 KiB of such content in every
//       16 MiB, zeros between (a preallocated data file), so that files of
//       gigabytes compress in seconds
//   varnelo-bench-product edit FILE PLACES CHANGED INSERTED SEED
//       a new release of FILE: at PLACES spots spread over it, CHANGED bytes
//       in all overwritten with new content and INSERTED bytes in all added
//       (a rebuild that touched a few functions and grew some of them)
//
// Content compresses like a product's: runs of text-like lines (source, XML,
// logs), runs of repeated fixed-size records (tables, resources) and blocks
// of incompressible bytes (already compressed images, archives), in
// pseudo-random order and lengths. LZMA at level 5 shrinks it about 3:1.
// Prints the number of files and bytes written.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;

// splitmix64: small, fast, and the same everywhere.
class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed) {}
  uint64_t Next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // In [0, n).
  uint32_t Below(uint32_t n) { return static_cast<uint32_t>((Next() >> 32) % n); }
  // In [0, 1).
  double Unit() { return static_cast<double>(Next() >> 11) * 0x1.0p-53; }

 private:
  uint64_t state_;
};

uint64_t Mix(uint64_t seed, uint64_t salt) {
  Random r(seed ^ (salt * 0xD6E8FEB86659FD93ull));
  return r.Next();
}

constexpr std::array<std::string_view, 64> kWords = {
    "the",     "value",  "return",  "if",      "else",    "for",     "int",      "const",
    "static",  "void",   "struct",  "class",   "public",  "private", "string",   "size",
    "count",   "index",  "buffer",  "data",    "file",    "name",    "path",     "folder",
    "install", "update", "version", "product", "window",  "button",  "message",  "progress",
    "error",   "status", "result",  "<item",   "</item>", "key=\"",  "\"",       "type=",
    "id=",     "width",  "height",  "color",   "font",    "text",    "resource", "module",
    "library", "handle", "process", "thread",  "lock",    "wait",    "signal",   "config",
    "{",       "}",      "(",       ");",      "=",       "+=",      "//",       "0",
};

constexpr std::array<std::string_view, 16> kRecordNames = {
    "button.ok",    "button.cancel", "label.title", "label.path",  "icon.main", "icon.small",
    "font.default", "font.bold",     "color.back",  "color.front", "menu.file", "menu.help",
    "string.error", "string.done",   "layout.main", "layout.dlg",
};

// Appends content to a file in segments of the three kinds.
class ContentWriter {
 public:
  explicit ContentWriter(uint64_t seed) : random_(seed) {}

  std::string Make(size_t size) {
    std::string out;
    out.reserve(size);
    while (out.size() < size) {
      const size_t want = std::min(size - out.size(), SegmentLength());
      const uint32_t kind = random_.Below(100);
      if (kind < 45) {
        Text(out, want);
      } else if (kind < 80) {
        Records(out, want);
      } else {
        Noise(out, want);
      }
    }
    out.resize(size);
    return out;
  }

 private:
  // 4 KiB to 192 KiB, more short than long.
  size_t SegmentLength() {
    return static_cast<size_t>(4096.0 * std::exp(random_.Unit() * std::log(48.0)));
  }

  void Text(std::string& out, size_t length) {
    const size_t end = out.size() + length;
    while (out.size() < end) {
      out.append(random_.Below(4) * 2, ' ');
      const uint32_t words = 4 + random_.Below(10);
      for (uint32_t w = 0; w < words; ++w) {
        // Frequent words first, as in real text.
        const uint32_t r = random_.Below(64);
        const uint32_t index = random_.Below(4) == 0 ? r : r % 16;
        out.append(kWords[index]);
        if (random_.Below(8) == 0) out.append(std::to_string(random_.Below(1000)));
        out.push_back(' ');
      }
      out.append("\r\n");
    }
  }

  void Records(std::string& out, size_t length) {
    const size_t end = out.size() + length;
    uint32_t id = random_.Below(100000);
    const uint32_t stride = 1 + random_.Below(3);
    while (out.size() < end) {
      std::array<char, 48> record{};
      const uint32_t type = random_.Below(4);
      const uint32_t flags = type == 0 ? 0x10 : 0x01;
      const uint32_t x = (id % 64) * 8, y = (id / 64 % 32) * 24;
      std::memcpy(&record[0], &id, 4);
      std::memcpy(&record[4], &type, 4);
      std::memcpy(&record[8], &flags, 4);
      std::memcpy(&record[12], &x, 4);
      std::memcpy(&record[16], &y, 4);
      const std::string_view name = kRecordNames[(id + type) % kRecordNames.size()];
      std::memcpy(&record[20], name.data(), name.size());
      const uint32_t checksum = random_.Below(16) == 0 ? static_cast<uint32_t>(random_.Next()) : 0;
      std::memcpy(&record[44], &checksum, 4);
      out.append(record.data(), record.size());
      id += stride;
    }
  }

  void Noise(std::string& out, size_t length) {
    const size_t start = out.size();
    out.resize(start + (length + 7) / 8 * 8);
    for (size_t i = start; i < out.size(); i += 8) {
      const uint64_t word = random_.Next();
      std::memcpy(&out[i], &word, 8);
    }
    out.resize(start + length);
  }

  Random random_;
};

void WriteFile(const fs::path& file, const std::string& content) {
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

// Writes SIZE bytes in pieces, so a file of gigabytes needs no buffer of its
// size.
void WriteLargeFile(const fs::path& file, uint64_t size, uint64_t seed, bool sparse = false) {
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  constexpr uint64_t kPiece = 16u << 20;
  for (uint64_t done = 0, piece = 0; done < size; done += kPiece, ++piece) {
    ContentWriter writer(Mix(seed, piece));
    const auto length = static_cast<size_t>(std::min(kPiece, size - done));
    std::string content = writer.Make(sparse ? std::min<size_t>(length, 64u << 10) : length);
    content.resize(length, '\0');
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
  }
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

struct Totals {
  uint64_t files = 0;
  uint64_t bytes = 0;
  void Add(uint64_t size) {
    ++files;
    bytes += size;
  }
};

Totals MakeFiles(const fs::path& dir, uint32_t count, uint64_t size, uint64_t seed) {
  Totals totals;
  for (uint32_t i = 0; i < count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "pack_%02u.pak", i);
    WriteLargeFile(dir / "data" / name, size, Mix(seed, i));
    totals.Add(size);
  }
  return totals;
}

// Relative path of tree file `i`: folders and names of a desktop product,
// some with Chinese names; every path well below the repository's limit.
std::string TreePath(uint32_t i, Random& random) {
  static constexpr std::array<std::string_view, 12> kFolders = {
      "bin",       "lib",  "plugins/net", "plugins/ui", "plugins/db", "res/zh_CN",
      "res/icons", "data", "data/maps",   "docs",       "资源",       "资源/界面",
  };
  static constexpr std::array<std::string_view, 8> kStems = {
      "module", "core", "ui", "net", "res", "img", "text", "table",
  };
  static constexpr std::array<std::string_view, 8> kExtensions = {
      ".dll", ".dat", ".xml", ".txt", ".png", ".bin", ".json", ".lang",
  };
  const std::string_view folder = kFolders[random.Below(kFolders.size())];
  const std::string_view stem =
      folder.starts_with("资源") ? std::string_view("图标") : kStems[random.Below(kStems.size())];
  char number[16];
  std::snprintf(number, sizeof number, "_%04u", i);
  return std::string(folder) + "/" + std::string(stem) + number +
         std::string(kExtensions[random.Below(kExtensions.size())]);
}

Totals MakeTree(const fs::path& dir, uint32_t count, uint64_t total, uint64_t seed) {
  Random random(seed);
  std::vector<std::string> paths;
  std::vector<double> weights;
  double sum = 0;
  for (uint32_t i = 0; i < count; ++i) {
    paths.push_back(TreePath(i, random));
    // Log-uniform from 256 bytes to 4 MiB: the median file is small, most
    // bytes sit in the few large ones.
    weights.push_back(256.0 * std::exp(random.Unit() * std::log(16384.0)));
    sum += weights.back();
  }
  std::vector<uint64_t> sizes;
  uint64_t assigned = 0;
  size_t largest = 0;
  for (uint32_t i = 0; i < count; ++i) {
    sizes.push_back(std::max<uint64_t>(1, static_cast<uint64_t>(weights[i] / sum * total)));
    assigned += sizes.back();
    if (sizes[i] > sizes[largest]) largest = i;
  }
  // The rounding goes to the largest file, so the total is exact.
  sizes[largest] += total - std::min(total, assigned);
  Totals totals;
  for (uint32_t i = 0; i < count; ++i) {
    ContentWriter writer(Mix(seed, i + 1));
    WriteFile(dir / paths[i], writer.Make(sizes[i]));
    totals.Add(sizes[i]);
  }
  return totals;
}

Totals ChangeFiles(const fs::path& dir, uint32_t count, uint64_t seed) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (entry.is_regular_file() && entry.path().filename() != "VarneloSetup.exe") {
      files.push_back(entry.path());
    }
  }
  std::sort(files.begin(), files.end());
  if (files.empty() || count == 0) return {};
  count = std::min<uint32_t>(count, static_cast<uint32_t>(files.size()));
  Random random(seed);
  Totals totals;
  for (uint32_t k = 0; k < count; ++k) {
    const fs::path& file = files[static_cast<size_t>(k) * files.size() / count];
    const uint64_t old_size = fs::file_size(file);
    const double factor = 0.9 + 0.2 * random.Unit();
    const uint64_t size = std::max<uint64_t>(1, static_cast<uint64_t>(old_size * factor));
    ContentWriter writer(Mix(seed, 1000003ull * (k + 1)));
    WriteFile(file, writer.Make(size));
    totals.Add(size);
  }
  return totals;
}

Totals EditFile(const fs::path& file, uint32_t places, uint64_t changed, uint64_t inserted,
                uint64_t seed) {
  std::string data;
  {
    std::ifstream in(file, std::ios::binary);
    data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (!in && !in.eof()) throw std::runtime_error("cannot read " + file.string());
  }
  if (places == 0 || data.empty()) throw std::runtime_error("nothing to edit");
  Random random(seed);
  const uint64_t span = data.size() / places;
  const uint64_t overwrite = changed / places, add = inserted / places;
  // From the end, so that each spot's offset holds in the bytes not yet moved.
  for (uint32_t k = places; k-- > 0;) {
    const uint64_t room = span > overwrite ? span - overwrite : 1;
    const uint64_t at = k * span + random.Below(static_cast<uint32_t>(std::min<uint64_t>(room, 1u << 31)));
    const uint64_t length = std::min<uint64_t>(overwrite, data.size() - std::min<uint64_t>(at, data.size()));
    ContentWriter writer(Mix(seed, 7919ull * (k + 1)));
    const std::string fresh = writer.Make(static_cast<size_t>(length + add));
    data.replace(static_cast<size_t>(at), static_cast<size_t>(length), fresh);
  }
  WriteFile(file, data);
  Totals totals;
  totals.Add(data.size());
  return totals;
}

uint64_t Number(const char* text) {
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text, &end, 10);
  if (end == text || *end != '\0') throw std::runtime_error(std::string("not a number: ") + text);
  return value;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const std::string mode = argc > 1 ? argv[1] : "";
    Totals totals;
    if (mode == "files" && argc == 6) {
      totals = MakeFiles(argv[2], static_cast<uint32_t>(Number(argv[3])), Number(argv[4]),
                         Number(argv[5]));
    } else if (mode == "tree" && argc == 6) {
      totals = MakeTree(argv[2], static_cast<uint32_t>(Number(argv[3])), Number(argv[4]),
                        Number(argv[5]));
    } else if (mode == "change" && argc == 5) {
      totals = ChangeFiles(argv[2], static_cast<uint32_t>(Number(argv[3])), Number(argv[4]));
    } else if (mode == "edit" && argc == 7) {
      totals = EditFile(argv[2], static_cast<uint32_t>(Number(argv[3])), Number(argv[4]),
                        Number(argv[5]), Number(argv[6]));
    } else if (mode == "one" && (argc == 5 || (argc == 6 && std::string(argv[5]) == "sparse"))) {
      WriteLargeFile(argv[2], Number(argv[3]), Number(argv[4]), argc == 6);
      totals.Add(Number(argv[3]));
    } else {
      std::fprintf(stderr,
                   "usage: varnelo-bench-product files DIR COUNT SIZE SEED | tree DIR COUNT TOTAL "
                   "SEED | change DIR COUNT SEED | one FILE SIZE SEED [sparse] | edit FILE PLACES "
                   "CHANGED INSERTED SEED\n");
      return 2;
    }
    std::printf("%llu files, %llu bytes\n", static_cast<unsigned long long>(totals.files),
                static_cast<unsigned long long>(totals.bytes));
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "varnelo-bench-product: %s\n", e.what());
    return 1;
  }
}

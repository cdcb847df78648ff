/*
 * Builds a fingerprint of the code and configuration that decide what gets extracted.
 * current_producer has dl_iterate_phdr call collect for each loaded object; collect keeps those
 * that is_producer accepts, with the build id read from their notes in memory. The sorted lines
 * and the configuration form the description, and its hash is the id.
 */
#include "common/producer.h"

#include <elf.h>
#include <link.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace daxi::host {
namespace {

// What a file's attributes depend on; the C and C++ runtimes do not change them.
const char* const kProducerObjects[] = {
    "daxiidx_parser", "libdaxiindex", "libdaxicontentextract_int",
    "libexiv2",       "libtag",       "libavformat",
    "libavcodec",     "libavutil",    "libjsoncpp",
    "libboost_regex",
};

std::string base_name(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash != nullptr ? slash + 1 : path;
}

struct Collected {
  std::string plugin;  // the plug-in's file name, whatever it is called
  std::vector<std::string> lines;
};

// The plug-in must match by its whole name, the libraries by prefix, so that "libtag" also matches
// a versioned name such as libtag.so.1.
bool is_producer(const std::string& name, const std::string& plugin) {
  return name == plugin ||
         std::any_of(std::begin(kProducerObjects), std::end(kProducerObjects),
                     [&](const char* prefix) { return name.rfind(prefix, 0) == 0; });
}

int collect(dl_phdr_info* info, size_t, void* data) {
  auto* collected = static_cast<Collected*>(data);
  const std::string name = base_name(info->dlpi_name);
  if (is_producer(name, collected->plugin)) {
    collected->lines.push_back(name + " " + build_id(*info));
  }
  // Anything but 0 would end dl_iterate_phdr's walk early.
  return 0;
}

std::string hex(const unsigned char* bytes, size_t size) {
  std::string out;
  char digits[3];
  for (size_t i = 0; i < size; ++i) {
    std::snprintf(digits, sizeof digits, "%02x", bytes[i]);
    out += digits;
  }
  return out;
}

}  // namespace

std::string build_id(const dl_phdr_info& info) {
  for (int i = 0; i < info.dlpi_phnum; ++i) {
    const ElfW(Phdr)& segment = info.dlpi_phdr[i];
    if (segment.p_type != PT_NOTE) continue;
    // p_vaddr is relative to where the object was loaded, so the load address is added to reach
    // the notes in memory.
    const auto* at = reinterpret_cast<const unsigned char*>(info.dlpi_addr + segment.p_vaddr);
    const unsigned char* end = at + segment.p_memsz;
    while (at + sizeof(ElfW(Nhdr)) <= end) {
      const auto* note = reinterpret_cast<const ElfW(Nhdr)*>(at);
      const unsigned char* name = at + sizeof(ElfW(Nhdr));
      // The name is padded to a multiple of four bytes: a size of 5 takes 8, a size of 4 stays 4.
      // The descriptor is padded likewise when stepping to the next note.
      const unsigned char* desc = name + ((note->n_namesz + 3) & ~3u);
      // A note that claims to run past its segment ends the search there; later note segments are
      // still tried.
      if (desc + note->n_descsz > end) break;
      // The size 4 counts the terminating NUL, which memcmp compares too.
      if (note->n_type == NT_GNU_BUILD_ID && note->n_namesz == 4 &&
          std::memcmp(name, "GNU", 4) == 0) {
        return hex(desc, note->n_descsz);
      }
      at = desc + ((note->n_descsz + 3) & ~3u);
    }
  }
  return "";
}

Producer current_producer(const std::string& plugin_path, const std::string& config) {
  Collected collected;
  collected.plugin = base_name(plugin_path.c_str());
  dl_iterate_phdr(collect, &collected);
  // Load order can differ between runs; without sorting, the same libraries could give another id.
  std::sort(collected.lines.begin(), collected.lines.end());
  Producer producer;
  for (const std::string& line : collected.lines) producer.description += line + "\n";
  producer.description += "config " + config + "\n";
  // FNV-1a: only needs to tell producers apart, not resist anyone.
  uint64_t hash = 14695981039346656037ull;
  for (const unsigned char c : producer.description) hash = (hash ^ c) * 1099511628211ull;
  // Sixteen hex digits, zero-padded, and the terminating NUL.
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  producer.id = text;
  return producer;
}

}  // namespace daxi::host

/*
 * Gives a test a uniquely named scratch folder that lives as long as its TempDir object, and reads
 * and writes whole files as raw bytes. TempDir's write makes the parent folders first and leaves
 * the bytes to write_file. Checked-in samples are found through a path fixed at build time and lie
 * outside any scratch folder, so cleaning up does not touch them.
 */
#include "test_files.h"

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "daxi-test-XXXXXX").string();
  // mkdtemp replaces the six X's in place, so it needs the string's own writable buffer;
  // afterwards `pattern` holds the real path. On failure the constructor throws, and the
  // destructor does not run.
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error(pattern + ": mkdtemp failed: " + std::strerror(errno));
  }
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Without the owner's permissions the folder could not be listed or emptied. They are restored
  // on the top folder only. Both calls take an error_code, so a failed cleanup does not throw out
  // of the destructor.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::write(const std::string& name, std::string_view content) const {
  const std::string full = file(name);
  // `name` may contain folders, as in "made/a.mp4"; those that already exist are no error.
  std::filesystem::create_directories(std::filesystem::path(full).parent_path());
  write_file(full, content);
  return full;
}

std::string sample_path(const std::string& name) {
  return std::string(DAXI_TEST_DATA) + "/" + name;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // Stream-buffer iterators copy each byte, whitespace included, and `{}` is the end iterator. A
  // file that cannot be opened reads as an empty string.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const std::string& path, std::string_view bytes) {
  // Replaces what the file held. The length comes from the view, so embedded zero bytes are kept.
  // The temporary stream closes at the end of this statement, so the file can be read as soon as
  // the function returns.
  std::ofstream(path, std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

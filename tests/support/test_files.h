// Files for tests: a scratch folder per test, the checked-in samples, whole-file reads and writes.
#pragma once

#include <string>
#include <string_view>

// A fresh folder under the temp dir, removed with everything in it when it goes, even after a
// test took its permissions away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // The full path of a name below the folder; nothing is created.
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  // Creates the file (and its folders) below the folder; returns its full path.
  std::string write(const std::string& name, std::string_view content = "data") const;

 private:
  std::string path_;
};

// A sample below tests/data, such as "photo/a.jpg".
std::string sample_path(const std::string& name);

std::string read_file(const std::string& path);
void write_file(const std::string& path, std::string_view bytes);

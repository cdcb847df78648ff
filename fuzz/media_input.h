// What the media-library fuzz targets share. An input is "EXT\0CONTENT": the library tells kinds
// apart by the file's extension alone, so the input names one of the kind's extensions (the first
// one when it names none) and the rest becomes a file of that name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "daxi_media_index.h"

namespace daxi::fuzz {

// Writes the content to a temporary file named for the input's extension and returns its path;
// the next call replaces the file. Aborts when the file cannot be made.
std::string write_input_file(const std::vector<std::string>& extensions, const uint8_t* data,
                             size_t size);

// Fills a record from the file and aborts, naming the field, when a text field breaks the
// library's promise: NUL-terminated within its room and valid UTF-8.
void check_media_info(const std::string& path);

}  // namespace daxi::fuzz

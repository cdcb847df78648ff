// Messages between the program and its workers over pipes: each a 4-byte length (host order, both
// ends are the same machine) followed by that many bytes.
//   to a worker:   a batch, the paths one after another, each with its own length in front;
//   from a worker: first an empty message once it is ready (or the reason it could not start),
//                  then one reply per path of the batch, in order: the outcome of its call, or
//                  word that the file is to be read again by a worker that has libavformat.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/task.h"

namespace daxi::host {

std::string encode_message(std::string_view payload);
std::string encode_batch(const std::vector<std::string_view>& paths);
bool decode_batch(std::string_view payload, std::vector<std::string>* paths);
// The call's part of a task: called, result, reason, error, attributes and log; and whether the
// call wanted libavformat, which the worker does not have (the outcome is then to be dropped).
std::string encode_reply(const Task& task, bool wants_avformat = false);
bool decode_reply(std::string_view payload, Task* task, bool* wants_avformat = nullptr);

// Writes everything, retrying short writes; false on an error (a reader that went away).
bool write_all(int fd, std::string_view data);
// Blocks for one whole message; false at the end of input or on an error.
bool read_message(int fd, std::string* payload);

// Collects what arrives on a pipe and hands out the whole messages in it.
class MessageBuffer {
 public:
  void append(const char* data, size_t size) { data_.append(data, size); }
  bool next(std::string* payload);
  // Holds no part of a message.
  bool empty() const { return start_ == data_.size(); }

 private:
  std::string data_;
  size_t start_ = 0;
};

}  // namespace daxi::host

#include "pool/wire.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace daxi::host {
namespace {

void append_u32(std::string* out, uint32_t value) {
  out->append(reinterpret_cast<const char*>(&value), sizeof value);
}

bool take_u32(std::string_view* in, uint32_t* value) {
  if (in->size() < sizeof *value) return false;
  std::memcpy(value, in->data(), sizeof *value);
  in->remove_prefix(sizeof *value);
  return true;
}

bool take_text(std::string_view* in, std::string* text) {
  uint32_t size = 0;
  if (!take_u32(in, &size) || in->size() < size) return false;
  text->assign(in->data(), size);
  in->remove_prefix(size);
  return true;
}

void append_text(std::string* out, std::string_view text) {
  append_u32(out, static_cast<uint32_t>(text.size()));
  out->append(text);
}

bool read_exactly(int fd, char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = read(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

std::string encode_message(std::string_view payload) {
  std::string out;
  append_text(&out, payload);
  return out;
}

std::string encode_batch(const std::vector<std::string_view>& paths) {
  std::string payload;
  for (std::string_view path : paths) append_text(&payload, path);
  return encode_message(payload);
}

bool decode_batch(std::string_view payload, std::vector<std::string>* paths) {
  while (!payload.empty()) {
    std::string path;
    if (!take_text(&payload, &path)) return false;
    paths->push_back(std::move(path));
  }
  return true;
}

// The first byte of a reply: its flags.
constexpr char kCalled = 1;
constexpr char kWantsAvformat = 2;

std::string encode_reply(const Task& task, bool wants_avformat) {
  std::string payload(
      1, static_cast<char>((task.called ? kCalled : 0) | (wants_avformat ? kWantsAvformat : 0)));
  append_u32(&payload, static_cast<uint32_t>(task.result));
  append_text(&payload, task.reason);
  append_text(&payload, task.error);
  append_text(&payload, task.attributes);
  append_u32(&payload, static_cast<uint32_t>(task.log.size()));
  for (const std::string& line : task.log) append_text(&payload, line);
  return encode_message(payload);
}

bool decode_reply(std::string_view payload, Task* task, bool* wants_avformat) {
  if (payload.empty() || (payload.front() & ~(kCalled | kWantsAvformat)) != 0) return false;
  task->called = (payload.front() & kCalled) != 0;
  if (wants_avformat != nullptr) *wants_avformat = (payload.front() & kWantsAvformat) != 0;
  payload.remove_prefix(1);
  uint32_t result = 0;
  uint32_t lines = 0;
  if (!take_u32(&payload, &result) || !take_text(&payload, &task->reason) ||
      !take_text(&payload, &task->error) || !take_text(&payload, &task->attributes) ||
      !take_u32(&payload, &lines)) {
    return false;
  }
  task->result = static_cast<int>(result);
  task->log.clear();
  // Each line holds at least its length, so a garbled count cannot make us allocate much.
  if (lines > payload.size() / sizeof(uint32_t)) return false;
  for (uint32_t i = 0; i < lines; ++i) {
    std::string line;
    if (!take_text(&payload, &line)) return false;
    task->log.push_back(std::move(line));
  }
  return payload.empty();
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool read_message(int fd, std::string* payload) {
  uint32_t size = 0;
  if (!read_exactly(fd, reinterpret_cast<char*>(&size), sizeof size)) return false;
  payload->resize(size);
  return read_exactly(fd, payload->data(), size);
}

bool MessageBuffer::next(std::string* payload) {
  std::string_view rest(data_.data() + start_, data_.size() - start_);
  if (!take_text(&rest, payload)) {
    // Keep only the unfinished message, so the buffer does not grow with the run.
    data_.erase(0, start_);
    start_ = 0;
    return false;
  }
  start_ = data_.size() - rest.size();
  return true;
}

}  // namespace daxi::host

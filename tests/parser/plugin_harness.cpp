/*
 * Loads the built plug-in, keeps the one function pointer that tests call it through, and checks
 * what it returns and logs. PluginTest::SetUp clears the host doubles, config_ and errno, so a
 * derived SetUp must call it before filling in its own doubles. Log lines are checked against the
 * plug-in's own source text, so the source has to be readable at its configured path when the
 * tests run. The JPEG makers run outside programs and throw when one fails.
 */
#include "plugin_harness.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <regex>
#include <set>
#include <stdexcept>

#include "host_doubles.h"
#include "run_program.h"
#include "test_files.h"

namespace daxi_test {

const char* plugin_path() { return DAXI_PARSER_PLUGIN; }

// RTLD_NOW resolves undefined functions during loading, so a missing one fails here and not in the
// middle of a test.
Plugin::Plugin() : handle_(dlopen(plugin_path(), RTLD_NOW | RTLD_LOCAL)), get_meta_(nullptr) {
  if (handle_ == nullptr) throw std::runtime_error(std::string("dlopen: ") + dlerror());
  get_meta_ = reinterpret_cast<GetMetaFunction>(dlsym(handle_, "GetMeta"));
  if (get_meta_ == nullptr) {
    // A constructor that throws never reaches the destructor, so the handle has to be released
    // here.
    dlclose(handle_);
    throw std::runtime_error(std::string(plugin_path()) + ": no GetMeta symbol");
  }
}

Plugin::~Plugin() { dlclose(handle_); }

std::unique_ptr<Plugin> PluginTest::plugin_;

void PluginTest::SetUp() {
  reset_doubles();
  config_ = Json::Value(Json::objectValue);
  config_["locale"] = "test";
  errno = 0;
}

namespace {

std::set<std::string> member_names(const Json::Value& value) {
  const Json::Value::Members names = value.getMemberNames();
  return std::set<std::string>(names.begin(), names.end());
}

}  // namespace

void expect_same_object(const Json::Value& actual, const Json::Value& expected) {
  ASSERT_EQ(actual.type(), Json::objectValue) << actual.toStyledString();
  EXPECT_EQ(member_names(actual), member_names(expected)) << actual.toStyledString();
  for (const std::string& name : expected.getMemberNames()) {
    // The name comparison above has already reported a missing member.
    if (!actual.isMember(name)) continue;
    EXPECT_EQ(actual[name].type(), expected[name].type()) << name << " is " << actual[name];
    EXPECT_EQ(actual[name], expected[name]) << name;
  }
}

namespace {

std::string parser_source_line(int number) {
  std::ifstream source(DAXI_PARSER_SOURCE);
  std::string line;
  for (int i = 0; i < number && std::getline(source, line); ++i) {
  }
  return line;
}

}  // namespace

void expect_error_line(const LogLine& line, const std::string& message, const std::string& path,
                       int errno_before) {
  EXPECT_EQ(line.priority, LOG_ERR);
  std::smatch parts;
  // File name and line number are taken from the log line itself, as they move with the source;
  // the rest must match exactly.
  ASSERT_TRUE(std::regex_search(line.text, parts, std::regex("^(daxiidx_parser[^:/]*):([0-9]+) ")))
      << line.text;
  std::string expected = parts[1].str() + ":" + parts[2].str() + " (" + std::to_string(getpid()) +
                         ", " + std::to_string(geteuid()) + ") " + message + ", path=" + path;
  if (errno_before != 0) expected += std::string(" [daxice_err: ") + strerror(errno_before) + "]";
  EXPECT_EQ(line.text, expected);
  // The surrounding quotes demand the whole literal, so a longer message containing this one does
  // not count.
  EXPECT_NE(parser_source_line(std::stoi(parts[2].str())).find('"' + message + '"'),
            std::string::npos)
      << "line " << parts[2].str() << " of the plug-in's source does not log " << message;
}

void run_tool(const std::vector<std::string>& argv) {
  // argv must hold at least the program name.
  const RunResult run = run_program(argv[0], {argv.begin() + 1, argv.end()});
  if (run.status != 0) {
    throw std::runtime_error(argv[0] + ": failed on " + argv.back() + ": " + run.err);
  }
}

void make_jpeg(const std::string& path, const std::vector<std::string>& exiv2_commands) {
  run_tool({"convert", "-size", "16x16", "xc:white", path});
  if (exiv2_commands.empty()) return;
  std::vector<std::string> argv = {"exiv2"};
  // Option and command form one argument, such as "-Mset Xmp.xmp.Rating 2".
  for (const std::string& command : exiv2_commands) argv.push_back("-M" + command);
  argv.push_back(path);
  run_tool(argv);
}

const std::string& blank_jpeg() {
  // Static, so the folder's object lives as long as the path handed out.
  static const TempDir dir;
  static const std::string path = [] {
    make_jpeg(dir.file("blank.jpg"), {});
    return dir.file("blank.jpg");
  }();
  return path;
}

}  // namespace daxi_test

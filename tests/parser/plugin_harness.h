// Loads the built plug-in the way a host does and offers the checks its tests share.
#pragma once

#include <gtest/gtest.h>
#include <json/value.h>
#include <json/writer.h>  // prints values in failure messages

#include <memory>
#include <string>
#include <vector>

#include "host_doubles.h"

namespace daxi_test {

using GetMetaFunction = int (*)(Json::Value&, const std::string&, const Json::Value&);

// dlopen of the built daxiidx_parser.so and dlsym of "GetMeta"; dlclose when it goes.
class Plugin {
 public:
  Plugin();
  ~Plugin();
  Plugin(const Plugin&) = delete;
  Plugin& operator=(const Plugin&) = delete;

  int GetMeta(Json::Value& out, const std::string& path, const Json::Value& config) const {
    return get_meta_(out, path, config);
  }

 private:
  void* handle_;
  GetMetaFunction get_meta_;
};

// The plug-in loaded once per test suite; the host doubles reset before each test.
class PluginTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { plugin_ = std::make_unique<Plugin>(); }
  static void TearDownTestSuite() { plugin_.reset(); }
  void SetUp() override;

  int get_meta(Json::Value& out, const std::string& path) const {
    return plugin_->GetMeta(out, path, config_);
  }

  Json::Value config_;
  static std::unique_ptr<Plugin> plugin_;
};

// The path of the built plug-in.
const char* plugin_path();

// Fails the current test unless actual holds exactly the members of expected, each of the same
// JSON type and value (reals compared exactly).
void expect_same_object(const Json::Value& actual, const Json::Value& expected);

// Fails the current test unless line is the plug-in's LOG_ERR line for message and path, with
// the errno text when errno_before was non-zero, naming the source line that logs message.
void expect_error_line(const LogLine& line, const std::string& message, const std::string& path,
                       int errno_before);

// Runs a program found on PATH with these arguments and waits; throws when it does not exit 0.
void run_tool(const std::vector<std::string>& argv);

// A JPEG without tags, made once per process.
const std::string& blank_jpeg();

// A 16x16 white JPEG with no embedded tags, then the given `exiv2 -M` commands applied.
void make_jpeg(const std::string& path, const std::vector<std::string>& exiv2_commands);

}  // namespace daxi_test

// The pieces of daxi-extract whose faults an end-to-end run hides best: the JSON text that stays
// valid and faithful whatever a value holds, base64 of odd paths, and the framing of messages
// between the program and its workers.
#include "output/output.h"

#include <gtest/gtest.h>
#include <json/reader.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cwchar>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "pool/wire.h"
#include "utf8_text.h"

namespace {

using daxi::is_valid_utf8;
using daxi::valid_utf8;
using daxi::host::base64;

const std::string kFffd = "\xEF\xBF\xBD";

TEST(ValidUtf8, RepairsEachInvalidByte) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"plain ascii", "plain ascii"},
      {"", ""},
      {std::string("nul\0inside", 10), std::string("nul\0inside", 10)},
      {"caf\xC3\xA9", "caf\xC3\xA9"},                       // two bytes
      {"\xE2\x82\xAC", "\xE2\x82\xAC"},                     // three bytes: euro sign
      {"\xF0\x9F\x8E\xB5", "\xF0\x9F\x8E\xB5"},             // four bytes: U+1F3B5
      {"\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},             // U+10FFFF, the last
      {"caf\xE9", "caf" + kFffd},                           // Latin-1
      {"\xFF\xFE", kFffd + kFffd},                          // never in UTF-8
      {"\xC0\xAF", kFffd + kFffd},                          // overlong "/"
      {"\xE0\x80\xAF", kFffd + kFffd + kFffd},              // overlong, three bytes
      {"\xF0\x8F\xBF\xBF", kFffd + kFffd + kFffd + kFffd},  // overlong, four bytes
      {"\xED\xA0\x80", kFffd + kFffd + kFffd},              // a surrogate, U+D800
      {"\xF4\x90\x80\x80", kFffd + kFffd + kFffd + kFffd},  // past U+10FFFF
      {"\xC3", kFffd},                                      // cut short at the end
      {"\xE2\x82"
       "x",
       kFffd + kFffd + "x"},  // cut short before ASCII
      {"\x80"
       "a",
       kFffd + "a"},  // a lone continuation
  };
  for (const Case& c : cases) {
    EXPECT_EQ(valid_utf8(c.in), c.out) << testing::PrintToString(c.in);
    EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out) << testing::PrintToString(c.in);
    EXPECT_TRUE(is_valid_utf8(valid_utf8(c.in)));
  }
}

Json::Value parse(const std::string& text) {
  Json::Value value;
  std::string errors;
  const std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
  EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &value, &errors))
      << errors << " in " << text;
  return value;
}

TEST(JsonText, DecodesTextsThatAreNotUtf8AsWindows1252) {
  Json::Value value(Json::objectValue);
  value["ok"] = "fine";
  value["bad\xFF"] = Json::Value("x\xFEy");
  value["list"].append("\xC0");
  value["list"].append(3);
  value["nested"]["deeper"] = "\xED\xA0\x80";
  for (const int indent : {0, 2}) {
    const std::string text = daxi::host::json_text(value, indent);
    EXPECT_TRUE(is_valid_utf8(text));
    const Json::Value out = parse(text);
    // Windows-1252: 0xFF is y with diaeresis, 0xFE thorn, 0xC0 A grave, 0xED 0xA0 0x80 i acute,
    // a no-break space and the euro sign.
    EXPECT_EQ(out["ok"].asString(), "fine");
    EXPECT_EQ(out["bad\xC3\xBF"].asString(), "x\xC3\xBEy");
    EXPECT_FALSE(out.isMember("bad\xFF"));
    EXPECT_EQ(out["list"][0].asString(), "\xC3\x80");
    EXPECT_EQ(out["list"][1].asInt(), 3);
    EXPECT_EQ(out["nested"]["deeper"].asString(), "\xC3\xAD\xC2\xA0\xE2\x82\xAC");
    EXPECT_EQ(text.find('\n') != std::string::npos, indent > 0) << text;
  }
}

// What each value is written as: the text a reader sees, and the type it reads back.
TEST(JsonText, WritesEachValueAsItsShortestFaithfulText) {
  struct Case {
    Json::Value in;
    std::string out;
  };
  const Case cases[] = {
      {Json::Value(static_cast<double>(0.131f)), "0.131"},  // a float widened: its own digits
      {Json::Value(static_cast<double>(65.78f)), "65.78"},
      {Json::Value(0.1), "0.1"},  // a double keeps every digit it needs
      {Json::Value(1.0 / 3), "0.3333333333333333"},
      {Json::Value(3.0), "3.0"},  // still a real when read back
      {Json::Value(-0.5), "-0.5"},
      {Json::Value(1e30), "1e+30"},
      {Json::Value(std::numeric_limits<double>::quiet_NaN()), "null"},
      {Json::Value(std::numeric_limits<double>::infinity()), "null"},
      {Json::Value(-7), "-7"},
      {Json::Value(4294967295u), "4294967295"},
      {Json::Value(Json::Int64{-5000000000}), "-5000000000"},
      {Json::Value(true), "true"},
      {Json::Value(), "null"},
      {Json::Value("tab\there \"q\" back\\slash\n"), "\"tab\\there \\\"q\\\" back\\\\slash\\n\""},
      {Json::Value(std::string("nul\0\x01", 5)), "\"nul\\u0000\\u0001\""},
      {Json::Value(Json::objectValue), "{}"},
      {Json::Value(Json::arrayValue), "[]"},
  };
  for (const Case& c : cases) {
    const std::string text = daxi::host::json_text(c.in);
    EXPECT_EQ(text, c.out);
    if (c.in.isNull() || (c.in.isDouble() && !std::isfinite(c.in.asDouble()))) continue;
    const Json::Value back = parse("[" + text + "]")[0];
    EXPECT_EQ(back.isDouble(), c.in.isDouble()) << text;
    if (c.in.isDouble()) {
      EXPECT_EQ(static_cast<float>(back.asDouble()), static_cast<float>(c.in.asDouble())) << text;
    } else {
      EXPECT_EQ(back, c.in) << text;
    }
  }
}

// Columns a text takes, by the C library's wcswidth under a UTF-8 locale: a judge independent of
// the program's own width table.
int columns_of(const std::string& text) {
  std::wstring wide(text.size() + 1, L'\0');
  const size_t n = std::mbstowcs(wide.data(), text.c_str(), wide.size());
  if (n == static_cast<size_t>(-1)) return -1;
  wide.resize(n);
  return wcswidth(wide.c_str(), wide.size());
}

class Table : public testing::Test {
 protected:
  void SetUp() override {
    if (std::setlocale(LC_ALL, "C.UTF-8") == nullptr) GTEST_SKIP() << "no C.UTF-8 locale";
  }
  void TearDown() override { std::setlocale(LC_ALL, "C"); }

  static daxi::host::Task success(const std::string& title, const std::string& path) {
    daxi::host::Task task;
    task.path = path;
    task.kind = "audio";
    task.called = true;
    task.result = 1;
    Json::Value attributes;
    attributes["DAXIMDTitle"] = title;
    attributes["DAXIMDCreator"] = title;
    attributes["DAXIMDDurationSecond"] = 61.5;
    task.attributes = daxi::host::json_text(attributes);
    return task;
  }
};

// Wide characters take two columns and marks none: each row's path starts in the column where
// the header's PATH does, with titles that fit and ones that are cut.
TEST_F(Table, ColumnsLineUpWhateverTheCharacters) {
  const std::string titles[] = {
      "plain",
      "\xE5\xA4\x9C\xE3\x81\xAB\xE9\xA7\x86\xE3\x81\x91\xE3\x82\x8B",   // CJK
      "\xF0\x9F\x8E\xB5 Song \xF0\x9F\x98\x80",                         // emoji
      "\xEC\x95\x88\xEB\x85\x95 \xEF\xBC\xA6\xEF\xBD\x95\xEF\xBD\x8C",  // Hangul, fullwidth
      "cafe\xCC\x81",                                                   // a combining mark
      std::string(20, 'a') + "\xE5\xA4\x9C\xE5\xA4\x9C\xE5\xA4\x9C\xE5\xA4\x9C\xE5\xA4\x9C",  // cut
      "\xE5\xA4\x9C\xE5\xA4\x9C\xE5\xA4\x9C\xE5\xA4\x9C\xE5\xA4\x9C\xE5\xA4\x9C\xE5\xA4"
      "\x9C\xE5\xA4\x9C\xE5\xA4\x9C\xE5\xA4\x9C\xE5\xA4\x9C\xE5\xA4\x9C\xE5\xA4\x9C\xE5"
      "\xA4\x9C\xE5\xA4\x9C",  // cut where a wide character meets the ellipsis
  };
  for (const unsigned terminal : {0u, 80u, 200u}) {
    const std::string header = daxi::host::table_header(terminal);
    const int path_column = columns_of(header.substr(0, header.find("PATH")));
    for (const std::string& title : titles) {
      const std::string row = daxi::host::table_row(success(title, "/m/x.mp3"), terminal);
      ASSERT_EQ(row.substr(row.size() - 9), "/m/x.mp3\n") << row;
      EXPECT_EQ(columns_of(row.substr(0, row.size() - 9)), path_column) << terminal << row;
    }
  }
}

// On a terminal a row fits its width, the path cut from the left so that the name stays; off
// one the path is whole.
TEST_F(Table, RowsFitTheTerminal) {
  const std::string path = "/volume1/music/\xE5\xA4\x9C/" + std::string(60, 'd') + "/song.mp3";
  const std::string title = "\xE5\xA4\x9C\xE3\x81\xAB\xE9\xA7\x86\xE3\x81\x91\xE3\x82\x8B";
  for (const unsigned terminal : {70u, 80u, 120u}) {
    const std::string row = daxi::host::table_row(success(title, path), terminal);
    EXPECT_LE(columns_of(row.substr(0, row.size() - 1)), static_cast<int>(terminal)) << row;
    EXPECT_EQ(row.substr(row.size() - 9), "song.mp3\n") << row;
    EXPECT_NE(row.find("\xE2\x80\xA6"), std::string::npos) << row;
    const std::string header = daxi::host::table_header(terminal);
    EXPECT_LE(columns_of(header.substr(0, header.size() - 1)), static_cast<int>(terminal));
  }
  const std::string whole = daxi::host::table_row(success(title, path), 0);
  EXPECT_EQ(whole.substr(whole.size() - path.size() - 1), path + "\n");
}

// Beside the title: the creator of audio and playlists, the codecs of a video, the make and
// model of a photo, the make once when the model begins with it as a word, case aside.
TEST_F(Table, DetailSaysWhoMadeTheFile) {
  const char* const kMake = "DAXIMDAcquisitionMake";
  const char* const kModel = "DAXIMDAcquisitionModel";
  struct Case {
    const char* kind;
    std::vector<std::pair<const char*, const char*>> members;
    const char* detail;
  };
  const Case kCases[] = {
      {"photo", {{kMake, "Canon"}, {kModel, "Canon PowerShot S40"}}, "Canon PowerShot S40"},
      {"photo", {{kMake, "Jolla"}, {kModel, "Jolla"}}, "Jolla"},
      {"photo", {{kMake, "CANON"}, {kModel, "Canon EOS 5D"}}, "Canon EOS 5D"},
      {"photo", {{kMake, "Canon "}, {kModel, " Canon EOS 5D "}}, "Canon EOS 5D"},
      {"photo",
       {{kMake, "NIKON CORPORATION"}, {kModel, "NIKON D70"}},
       "NIKON CORPORATION NIKON D70"},
      {"photo", {{kMake, "Canon"}, {kModel, "CanonScan 9000F"}}, "Canon CanonScan 9000F"},
      {"photo",
       {{kMake, "FUJIFILM"}, {kModel, "X-T3"}, {"DAXIMDCreator", "Tool"}},
       "FUJIFILM X-T3"},
      {"photo", {{kMake, ""}, {kModel, "DMC-FZ8"}}, "DMC-FZ8"},
      {"photo", {{kMake, "Polaroid"}, {kModel, " "}}, "Polaroid"},
      {"photo", {{kMake, ""}, {kModel, ""}}, "-"},
      {"audio", {{"DAXIMDCreator", "Sigur Ros "}, {"DAXIMDCodecs", "mp3"}}, "Sigur Ros"},
      {"playlist", {{"DAXIMDCreator", "Canon Canon"}}, "Canon Canon"},
      {"video", {{"DAXIMDCodecs", "h264 aac"}, {"DAXIMDCreator", "x"}}, "h264 aac"},
  };
  const std::string header = daxi::host::table_header(0);
  const size_t from = header.find("DETAIL");
  const size_t width = header.find(" PATH") - from;
  for (const Case& c : kCases) {
    daxi::host::Task task;
    task.path = "/m/x";
    task.kind = c.kind;
    task.called = true;
    task.result = 1;
    Json::Value attributes;
    for (const auto& [key, text] : c.members) attributes[key] = text;
    task.attributes = daxi::host::json_text(attributes);
    const std::string row = daxi::host::table_row(task, 0);
    EXPECT_EQ(row.substr(from, width), c.detail + std::string(width - strlen(c.detail), ' '))
        << c.kind << " " << task.attributes;
  }
}

// A failure shows its short reason, not the plug-in's long line.
TEST_F(Table, FailureShowsItsReason) {
  daxi::host::Task task;
  task.path = "/m/b.xyz";
  task.kind = "other";
  task.called = true;
  task.result = 0;
  task.reason = "unsupported";
  task.log.push_back(
      "daxiidx_parser.cpp:150 (19475, 0) DAXIIDX_GetMediaInfo failed, path=/m/b.xyz");
  const std::string row = daxi::host::table_row(task, 0);
  EXPECT_EQ(row.rfind("fail ", 0), 0u) << row;
  EXPECT_NE(row.find(" unsupported "), std::string::npos) << row;
  EXPECT_EQ(row.find("daxiidx_parser.cpp"), std::string::npos) << row;
}

TEST(Base64, EncodesEveryLength) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"caf\xE9", "Y2Fm6Q=="},
      {"\xFF\xFF\xFF", "////"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(base64(in), out) << in;
}

daxi::host::Task reply(bool called, int result, std::string reason, std::string error,
                       std::string attributes, std::vector<std::string> log) {
  daxi::host::Task task;
  task.called = called;
  task.result = result;
  task.reason = std::move(reason);
  task.error = std::move(error);
  task.attributes = std::move(attributes);
  task.log = std::move(log);
  return task;
}

TEST(Wire, RepliesSurviveAnySplitOfTheStream) {
  const std::vector<daxi::host::Task> replies = {
      reply(true, 1, "", "", "{\"a\":1}", {}),
      reply(true, 0, "corrupt", "", "{}", {std::string("with\0nul", 8), "second"}),
      reply(false, 0, "timeout", "timeout after 1 s", "", {}),
      reply(false, 0, "exception", "boom", "{\"partial\":true}", {"line"}),
      reply(true, -3, "", "", std::string(70000, 'x'), {}),
  };
  // Whether the call wanted libavformat, which its worker lacks, for each.
  const std::vector<bool> wants = {false, true, false, true, false};
  std::string stream;
  for (size_t i = 0; i < replies.size(); ++i)
    stream += daxi::host::encode_reply(replies[i], wants[i]);
  // Pieces of every size a pipe might deliver, 1 byte included.
  for (const size_t piece : {size_t{1}, size_t{3}, size_t{4096}, stream.size()}) {
    daxi::host::MessageBuffer buffer;
    std::vector<daxi::host::Task> got;
    std::vector<bool> got_wants;
    for (size_t at = 0; at < stream.size(); at += piece) {
      buffer.append(stream.data() + at, std::min(piece, stream.size() - at));
      std::string payload;
      while (buffer.next(&payload)) {
        daxi::host::Task task;
        bool wants_avformat = true;
        ASSERT_TRUE(daxi::host::decode_reply(payload, &task, &wants_avformat));
        got.push_back(task);
        got_wants.push_back(wants_avformat);
      }
    }
    EXPECT_EQ(got_wants, wants) << piece;
    ASSERT_EQ(got.size(), replies.size()) << piece;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].called, replies[i].called);
      EXPECT_EQ(got[i].result, replies[i].result);
      EXPECT_EQ(got[i].reason, replies[i].reason);
      EXPECT_EQ(got[i].error, replies[i].error);
      EXPECT_EQ(got[i].attributes, replies[i].attributes);
      EXPECT_EQ(got[i].log, replies[i].log);
    }
  }
  // A reply cut short anywhere is refused, not read past its end.
  const std::string whole = daxi::host::encode_reply(replies[1]).substr(4);
  for (size_t size = 0; size < whole.size(); ++size) {
    daxi::host::Task task;
    EXPECT_FALSE(daxi::host::decode_reply(whole.substr(0, size), &task)) << size;
  }
  // So is one whose first byte holds a flag no worker sends.
  std::string odd = whole;
  odd[0] = static_cast<char>(odd[0] | 4);
  daxi::host::Task task;
  EXPECT_FALSE(daxi::host::decode_reply(odd, &task));
}

TEST(Wire, BatchKeepsEveryPathByteForByte) {
  const std::vector<std::string> paths = {"a.mp3", "new\nline", std::string("nul\0byte", 8), ""};
  const std::string message =
      daxi::host::encode_batch(std::vector<std::string_view>(paths.begin(), paths.end()));
  daxi::host::MessageBuffer buffer;
  buffer.append(message.data(), message.size());
  std::string payload;
  ASSERT_TRUE(buffer.next(&payload));
  std::vector<std::string> decoded;
  ASSERT_TRUE(daxi::host::decode_batch(payload, &decoded));
  EXPECT_EQ(decoded, paths);
  // A payload cut short is refused, not read past its end.
  decoded.clear();
  EXPECT_FALSE(daxi::host::decode_batch(payload.substr(0, payload.size() - 3), &decoded));
}

}  // namespace

// A file's extension from its path, and the configuration's override of it.
#include <gtest/gtest.h>
#include <json/reader.h>

#include <memory>
#include <string>
#include <vector>

#include "case_name.h"
#include "daxi_content_extract.h"

namespace {

// `name` ends up in the test's name, so GoogleTest needs it unique within the table and made of
// letters, digits and underscores.
struct PathCase {
  const char* name;
  const char* path;
  const char* extension;
  // GoogleTest finds this by argument-dependent lookup; without it a failure would show the
  // struct's raw bytes.
  friend void PrintTo(const PathCase& c, std::ostream* os) {
    *os << testing::PrintToString(c.path);
  }
};

// Only a dot inside the last component counts, and not one that starts it:
// "/music/album.2021/track" gives "", "/photos/.hidden" gives "", but "/music/.config.m3u8" has a
// second dot and gives "m3u8". Lower-casing touches A to Z alone, so the two bytes \xc3\x89 come
// back unchanged between "j" and "g".
const std::vector<PathCase> kPaths = {
    {"Plain", "song.mp3", "mp3"},
    {"AbsoluteUpperCase", "/volume1/music/Song.MP3", "mp3"},
    {"MixedCase", "/photos/IMG_0001.JpEg", "jpeg"},
    {"LastDotWins", "/backup/archive.tar.GZ", "gz"},
    {"OnlyAsciiLowered", "/photos/photo.J\xc3\x89G", "j\xc3\x89g"},
    {"NoDot", "/music/README", ""},
    {"TrailingDot", "/music/song.", ""},
    {"DotFile", "/photos/.hidden", ""},
    {"DotFileWithExtension", "/music/.config.m3u8", "m3u8"},
    {"FolderWithDot", "/music/album.2021/track", ""},
    {"FolderWithDotAndFile", "/music/album.2021/track.flac", "flac"},
    {"DotFileInDottedFolder", "/a.b/.d", ""},
    {"RelativeCurrent", "./clip.mkv", "mkv"},
    {"RelativeParent", "../clip", ""},
    {"Folder", "/music/album.2021/", ""},
    {"Empty", "", ""},
};

class ExtensionFromPath : public testing::TestWithParam<PathCase> {};

TEST_P(ExtensionFromPath, FollowsLastComponent) {
  // The null configuration overrides nothing, so the result rests on the path alone.
  EXPECT_EQ(DAXI::CONTENT_EXTRACT::GetFileExtension(GetParam().path, Json::Value()),
            GetParam().extension);
}

INSTANTIATE_TEST_SUITE_P(Paths, ExtensionFromPath, testing::ValuesIn(kPaths), CaseName());

struct ConfigCase {
  const char* name;
  const char* config_json;
  const char* extension;
  friend void PrintTo(const ConfigCase& c, std::ostream* os) { *os << c.config_json; }
};

// The path of every case is "/music/Track.OGG".
const std::vector<ConfigCase> kConfigs = {
    {"Override", R"({"extension": "flac"})", "flac"},
    {"OverrideLowerCased", R"({"extension": "FLAC"})", "flac"},
    {"OverrideWithOtherMembers", R"({"depth": 3, "extension": "Mp4", "x": [1]})", "mp4"},
    {"EmptyOverride", R"({"extension": ""})", "ogg"},
    {"NullOverride", R"({"extension": null})", "ogg"},
    {"NumberOverride", R"({"extension": 5})", "ogg"},
    {"BooleanOverride", R"({"extension": true})", "ogg"},
    {"ArrayOverride", R"({"extension": ["flac"]})", "ogg"},
    {"ObjectOverride", R"({"extension": {"name": "flac"}})", "ogg"},
    {"KeyIsCaseSensitive", R"({"Extension": "flac"})", "ogg"},
    {"OtherMembersOnly", R"({"recursive": true})", "ogg"},
    {"EmptyObject", "{}", "ogg"},
    {"Null", "null", "ogg"},
    {"String", R"("flac")", "ogg"},
    {"Number", "42", "ogg"},
    {"Boolean", "false", "ogg"},
    {"Array", R"(["extension", "flac"])", "ogg"},
    {"EmptyArray", "[]", "ogg"},
};

// Accepts any JSON value at the top level, which the rows "null", "42" and "[]" need. A bad text
// is reported with EXPECT_TRUE because ASSERT_TRUE cannot be used in a function that returns a
// value.
Json::Value parse_json(const std::string& text) {
  Json::Value value;
  std::string errors;
  // newCharReader hands over ownership, hence the unique_ptr.
  const std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
  EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &value, &errors)) << errors;
  return value;
}

class ExtensionWithConfig : public testing::TestWithParam<ConfigCase> {};

TEST_P(ExtensionWithConfig, OverridesOnlyWithNonEmptyString) {
  const Json::Value config = parse_json(GetParam().config_json);
  std::string extension;
  // jsoncpp throws when a member is looked up in a string, number, boolean or array, so those rows
  // check that the configuration's type is tested first. `extension` is declared outside because
  // the macro runs its statement in a block of its own.
  ASSERT_NO_THROW(extension = DAXI::CONTENT_EXTRACT::GetFileExtension("/music/Track.OGG", config));
  EXPECT_EQ(extension, GetParam().extension);
}

INSTANTIATE_TEST_SUITE_P(Configs, ExtensionWithConfig, testing::ValuesIn(kConfigs), CaseName());

// Stands outside the table because every row there shares a path that has an extension to fall
// back on; here the override is the only source.
TEST(ExtensionWithConfig, OverrideServesPathWithoutExtension) {
  EXPECT_EQ(DAXI::CONTENT_EXTRACT::GetFileExtension("/music/README",
                                                    parse_json(R"({"extension": "txt"})")),
            "txt");
}

}  // namespace

// GetMeta's dispatch, results, error lines, errno rule and calls into the host libraries.

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <set>
#include <stdexcept>

#include "case_name.h"
#include "expected_attributes.h"
#include "host_doubles.h"
#include "plugin_harness.h"
#include "test_files.h"

namespace daxi_test {
namespace {

// Member names expected for each kind; kNone gives the ones written before any kind is known.
// kThrowCases copies two of these lists while it is being built, so they have to stay above it:
// namespace-scope objects in one file are initialised in order of definition.
const std::vector<std::string> kCommonKeys = expected_keys(Kind::kNone);
const std::vector<std::string> kAudioKeys = expected_keys(Kind::kMusic);
const std::vector<std::string> kPhotoKeys = expected_keys(Kind::kPhoto);
const std::vector<std::string> kVideoKeys = expected_keys(Kind::kVideo);

// Anything but an object, null included, gives an empty set. A null value and an empty object
// therefore look alike here, and a test that has to tell them apart must check isNull itself.
std::set<std::string> names_of(const Json::Value& value) {
  std::set<std::string> names;
  if (value.isObject()) {
    for (const std::string& name : value.getMemberNames()) names.insert(name);
  }
  return names;
}

// A set drops order and repeats, so comparisons made through it check just which names exist, not
// how often a list holds them.
std::set<std::string> set_of(const std::vector<std::string>& keys) {
  return std::set<std::string>(keys.begin(), keys.end());
}

// Leaves a non-zero pattern on the stack where GetMeta's frame will lie.
__attribute__((noinline)) void dirty_stack() {
  // volatile keeps the compiler from dropping stores to an array that is never read, and noinline
  // gives the array a frame of its own, which the next call made by the same caller then reuses.
  volatile unsigned char junk[64 * 1024];
  for (size_t i = 0; i < sizeof junk; ++i) junk[i] = 0xA5;
}

// One row: what the doubles answer, then what GetMeta must call, write, log and return for it.
struct OutcomeCase {
  const char* name;
  int fetch_result;
  bool music, playlist, photo, video;
  // Bare names in the order of the calls; the test appends the argument.
  std::vector<std::string> predicates_called;
  bool parses_time;
  const std::vector<std::string>* members;  // null: the output object stays null
  const char* error_message;                // null: no error line
  int result;
};

// The rows fix two rules. Only a negative fetch result is a failure, so 1 and INT_MAX go on like
// 0. Kinds are asked in the order music, playlist, photo, video, and the first yes ends the
// asking: with photo and video both true, video is never asked and the photo members are written.
// When none says yes the result is 0, yet the common members stay in the output.
const OutcomeCase kOutcomeCases[] = {
    {"fetch_fails",
     -1,
     true,
     true,
     true,
     true,
     {},
     false,
     nullptr,
     "DAXIIDX_GetMediaInfo failed",
     0},
    {"fetch_most_negative",
     INT_MIN,
     true,
     false,
     false,
     false,
     {},
     false,
     nullptr,
     "DAXIIDX_GetMediaInfo failed",
     0},
    {"music", 0, true, false, false, false, {"BlDAXIIndexIsMusic"}, false, &kAudioKeys, nullptr, 1},
    {"playlist",
     0,
     false,
     true,
     false,
     false,
     {"BlDAXIIndexIsMusic", "BlDAXIIndexIsPlaylist"},
     false,
     &kAudioKeys,
     nullptr,
     1},
    {"photo",
     0,
     false,
     false,
     true,
     false,
     {"BlDAXIIndexIsMusic", "BlDAXIIndexIsPlaylist", "BlDAXIIndexIsPhoto"},
     true,
     &kPhotoKeys,
     nullptr,
     1},
    {"video",
     0,
     false,
     false,
     false,
     true,
     {"BlDAXIIndexIsMusic", "BlDAXIIndexIsPlaylist", "BlDAXIIndexIsPhoto", "BlDAXIIndexIsVideo"},
     false,
     &kVideoKeys,
     nullptr,
     1},
    {"no_known_kind",
     0,
     false,
     false,
     false,
     false,
     {"BlDAXIIndexIsMusic", "BlDAXIIndexIsPlaylist", "BlDAXIIndexIsPhoto", "BlDAXIIndexIsVideo"},
     false,
     &kCommonKeys,
     "GetFieldsNeeded failed",
     0},
    {"music_and_photo_is_music",
     0,
     true,
     false,
     true,
     false,
     {"BlDAXIIndexIsMusic"},
     false,
     &kAudioKeys,
     nullptr,
     1},
    {"photo_and_video_is_photo",
     0,
     false,
     false,
     true,
     true,
     {"BlDAXIIndexIsMusic", "BlDAXIIndexIsPlaylist", "BlDAXIIndexIsPhoto"},
     true,
     &kPhotoKeys,
     nullptr,
     1},
    {"every_kind_is_music",
     0,
     true,
     true,
     true,
     true,
     {"BlDAXIIndexIsMusic"},
     false,
     &kAudioKeys,
     nullptr,
     1},
    {"fetch_result_positive",
     1,
     true,
     false,
     false,
     false,
     {"BlDAXIIndexIsMusic"},
     false,
     &kAudioKeys,
     nullptr,
     1},
    {"fetch_result_largest",
     INT_MAX,
     false,
     false,
     false,
     true,
     {"BlDAXIIndexIsMusic", "BlDAXIIndexIsPlaylist", "BlDAXIIndexIsPhoto", "BlDAXIIndexIsVideo"},
     false,
     &kVideoKeys,
     nullptr,
     1},
};

class OutcomeTest : public PluginTest, public testing::WithParamInterface<OutcomeCase> {};

TEST_P(OutcomeTest, CallsWritesLogsAndReturnsAsItsRowSays) {
  const OutcomeCase& c = GetParam();
  HostDoubles& host = doubles();
  set_text(host.record.szPath, blank_jpeg());
  host.fetch_result = c.fetch_result;
  host.is_music = c.music;
  host.is_playlist = c.playlist;
  host.is_photo = c.photo;
  host.is_video = c.video;

  Json::Value out;
  EXPECT_EQ(get_meta(out, "in/put.file"), c.result);

  // The full call log in order. For the photo row it is the fetch, the extension lookup, three
  // predicates and the time parser, six entries; for a failed fetch it is the fetch alone.
  std::vector<std::string> expected_calls = {"GetMediaInfo(in/put.file)"};
  if (c.fetch_result >= 0) expected_calls.push_back("GetFileExtension(in/put.file)");
  for (const std::string& predicate : c.predicates_called) {
    // The predicates must get the lookup's answer, kind-ext, and not the ending of the path
    // itself, which is "file".
    expected_calls.push_back(predicate + "(kind-ext)");
  }
  if (c.parses_time) expected_calls.push_back("GetTimeFromString()");
  EXPECT_EQ(host.calls, expected_calls);

  // Checked with isNull because names_of would also give an empty set for an empty object.
  if (c.members == nullptr) {
    EXPECT_TRUE(out.isNull()) << out.toStyledString();
  } else {
    EXPECT_EQ(names_of(out), set_of(*c.members));
  }
  if (c.error_message == nullptr) {
    // The streamed message is evaluated only when the check fails, so front() is not reached on an
    // empty log.
    EXPECT_TRUE(host.log.empty()) << host.log.front().text;
  } else {
    // ASSERT ends the test here, since the next line indexes the first entry.
    ASSERT_EQ(host.log.size(), 1u);
    EXPECT_NE(host.log[0].text.find(c.error_message), std::string::npos) << host.log[0].text;
  }
}

INSTANTIATE_TEST_SUITE_P(EveryRow, OutcomeTest, testing::ValuesIn(kOutcomeCases), CaseName());

struct ErrorLineCase {
  const char* name;
  bool fetch_fails;  // otherwise the file is of no known kind
  // Given to the doubles as fetch_errno. In the rows where the fetch succeeds, it has to survive
  // until the unknown kind is reported.
  int errno_before;
  const char* path;
};

// The paths with directives must come out letter for letter. Used as a format, %s and %n would
// take arguments nobody passed, and syslog would replace %m with the errno text.
const ErrorLineCase kErrorLineCases[] = {
    {"fetch_without_errno", true, 0, "music/a.mp3"},
    {"fetch_with_enoent", true, ENOENT, "music/a.mp3"},
    {"fetch_with_eacces", true, EACCES, "/srv/b c/d.flac"},
    {"fetch_path_with_directives", true, ENOENT, "%s%n%x"},
    {"fetch_path_with_directives_no_errno", true, 0, "%s%n%x%m"},
    {"kind_without_errno", false, 0, "notes.txt"},
    {"kind_with_eio", false, EIO, "notes.txt"},
    {"kind_path_with_directives", false, EIO, "%s%n%x"},
};

class ErrorLineTest : public PluginTest, public testing::WithParamInterface<ErrorLineCase> {};

TEST_P(ErrorLineTest, HasTheExactFormatAndFollowsTheErrnoRule) {
  const ErrorLineCase& c = GetParam();
  doubles().fetch_result = c.fetch_fails ? -1 : 0;
  doubles().fetch_errno = c.errno_before;
  answer_as(Kind::kNone);

  Json::Value out;
  EXPECT_EQ(get_meta(out, c.path), 0);
  // After an error line errno is 0, whatever it was before; on success it is left alone, as
  // SuccessErrnoTest checks.
  EXPECT_EQ(errno, 0);

  ASSERT_EQ(doubles().log.size(), 1u);
  expect_error_line(doubles().log[0],
                    c.fetch_fails ? "DAXIIDX_GetMediaInfo failed" : "GetFieldsNeeded failed",
                    c.path, c.errno_before);
}

INSTANTIATE_TEST_SUITE_P(BothMessages, ErrorLineTest, testing::ValuesIn(kErrorLineCases),
                         CaseName());

class SuccessErrnoTest : public PluginTest, public testing::WithParamInterface<Kind> {};

TEST_P(SuccessErrnoTest, KeepsWhatTheCallerOrTheLibraryLeft) {
  for (const bool library_sets_it : {true, false}) {
    // Without a fresh start the first round's fetch_errno would set EIO again in the second, which
    // would then pass even if the caller's value had been lost.
    reset_doubles();
    answer_as(GetParam());
    if (library_sets_it) {
      errno = 0;
      doubles().fetch_errno = EIO;
    } else {
      errno = EIO;
    }
    Json::Value out;
    EXPECT_EQ(get_meta(out, "x"), 1);
    EXPECT_EQ(errno, EIO) << (library_sets_it ? "set by the library" : "set before the call");
    EXPECT_TRUE(doubles().log.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(EveryKind, SuccessErrnoTest,
                         testing::Values(Kind::kMusic, Kind::kPlaylist, Kind::kVideo));

TEST_F(PluginTest, ZeroFillsTheRecordBeforeTheFetch) {
  answer_as(Kind::kMusic);
  // Called just before GetMeta, so that a record left unfilled shows the pattern instead of
  // passing on stack memory that happened to be zero.
  dirty_stack();
  Json::Value out;
  EXPECT_EQ(get_meta(out, "x"), 1);
  EXPECT_TRUE(doubles().record_zero_on_entry);
}

TEST_F(PluginTest, HandsTheCallersPathAndConfigurationToTheExtensionLookup) {
  answer_as(Kind::kMusic);
  const std::string path = "a/b.ogg";
  Json::Value out;
  EXPECT_EQ(plugin_->GetMeta(out, path, config_), 1);
  // Addresses are compared, not contents: an equal copy of the path or configuration would fail.
  // That is why the test calls plugin_ directly with its own named objects.
  EXPECT_EQ(doubles().extension_path_seen, &path);
  EXPECT_EQ(doubles().extension_config_seen, &config_);
  EXPECT_EQ(config_["locale"], Json::Value("test"));
}

TEST_F(PluginTest, FailedFetchLeavesTheCallersObjectAsItWas) {
  doubles().fetch_result = -1;
  Json::Value out;
  out["DAXIMDTitle"] = "kept";
  out["Other"][0] = 1;
  // A copy taken before the call, so the comparison covers nested values and any member added,
  // changed or removed.
  const Json::Value before = out;
  EXPECT_EQ(get_meta(out, "x"), 0);
  EXPECT_EQ(out, before);
}

struct CallerMembersCase {
  const char* name;
  Kind kind;
  int result;
};

class CallerMembersTest : public PluginTest,
                          public testing::WithParamInterface<CallerMembersCase> {};

TEST_P(CallerMembersTest, KeepsOtherMembersAndReplacesWrittenOnes) {
  answer_as(GetParam().kind);
  set_text(doubles().record.szTitle, "New title");
  Json::Value out;
  // Starts as an array, so the check below shows that the title is replaced whole and not merged.
  // It holds for kNone too, where the result is 0 but the title has already been written.
  out["DAXIMDTitle"][0] = 42;
  out["DAXIMDKeywords"] = "caller keyword";
  out["Other"]["x"] = 1.5;
  EXPECT_EQ(get_meta(out, "x"), GetParam().result);
  EXPECT_EQ(out["DAXIMDTitle"], Json::Value("New title"));
  EXPECT_EQ(out["DAXIMDKeywords"], Json::Value("caller keyword"));
  EXPECT_EQ(out["Other"]["x"], Json::Value(1.5));
}

INSTANTIATE_TEST_SUITE_P(SomeKinds, CallerMembersTest,
                         testing::Values(CallerMembersCase{"music", Kind::kMusic, 1},
                                         CallerMembersCase{"no_known_kind", Kind::kNone, 0}),
                         CaseName());

struct ThrowCase {
  const char* name;
  const char* throw_in;
  Kind kind;
  std::vector<std::string> members;  // besides the caller's "Before"
};

// The rows throw at three depths and so pin the order of work. At the extension lookup nothing is
// written yet; at the first predicate the common members are there; at the time parser all the
// photo names are. The kind of the second row plays no part, as the throw comes before any answer.
const ThrowCase kThrowCases[] = {
    {"extension_lookup", "GetFileExtension", Kind::kMusic, {}},
    {"first_predicate", "BlDAXIIndexIsMusic", Kind::kVideo, kCommonKeys},
    {"time_parser", "GetTimeFromString", Kind::kPhoto, kPhotoKeys},
};

class ThrowTest : public PluginTest, public testing::WithParamInterface<ThrowCase> {};

// An exception is not treated as an error result: it reaches the caller with its type intact,
// nothing is logged, and errno keeps the EAGAIN from the fetch.
TEST_P(ThrowTest, PassesOutKeepingWhatWasWrittenWithoutALine) {
  const ThrowCase& c = GetParam();
  set_text(doubles().record.szPath, blank_jpeg());
  doubles().fetch_errno = EAGAIN;
  doubles().throw_in = c.throw_in;
  answer_as(c.kind);
  Json::Value out;
  out["Before"] = true;
  EXPECT_THROW(get_meta(out, "x"), std::runtime_error);
  std::set<std::string> expected = set_of(c.members);
  expected.insert("Before");
  EXPECT_EQ(names_of(out), expected);
  EXPECT_TRUE(doubles().log.empty());
  EXPECT_EQ(errno, EAGAIN);
}

INSTANTIATE_TEST_SUITE_P(FromADouble, ThrowTest, testing::ValuesIn(kThrowCases), CaseName());

// A plain TEST without the PluginTest fixture, whose own plugin_ would keep the library loaded and
// defeat the check at the end of each round.
TEST(PluginLifetime, LoadsCallsAndUnloadsManyTimes) {
  TempDir dir;
  const std::string photo = dir.file("tagged.jpg");
  make_jpeg(photo, {"set Exif.Image.ImageDescription Ascii W"});
  for (int round = 0; round < 50; ++round) {
    reset_doubles();
    set_text(doubles().record.szPath, photo);
    answer_as(Kind::kPhoto);
    {
      // The inner block ends the plugin's life before the check below. out is declared after it
      // and so is destroyed first, while the library is still loaded.
      Plugin plugin;
      Json::Value out;
      ASSERT_EQ(plugin.GetMeta(out, photo, Json::Value()), 1) << "round " << round;
      ASSERT_EQ(out["DAXIMDDescription"], Json::Value(" W")) << "round " << round;
    }
    // RTLD_NOLOAD never loads anything: it returns a handle only if the library is still resident.
    // Such a handle adds a reference, so it is closed before the ASSERT, which would leave the
    // function at once.
    void* still_loaded = dlopen(plugin_path(), RTLD_NOW | RTLD_NOLOAD);
    if (still_loaded != nullptr) dlclose(still_loaded);
    ASSERT_EQ(still_loaded, nullptr) << "not unloaded in round " << round;
  }
}

}  // namespace
}  // namespace daxi_test

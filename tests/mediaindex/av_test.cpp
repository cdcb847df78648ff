// The library's entry and its audio and video readers on real files made here by ffmpeg, each
// field checked against what ffprobe reports for the same file; the failure results with their
// errno; the kind predicates.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <json/json.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "bytes.h"
#include "case_name.h"
#include "daxi_media_index.h"
#include "daxi_media_library.h"
#include "id3_tags.h"
#include "media_test_support.h"
#include "test_files.h"

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using media_test::output_of;
using media_test::run;
using media_test::shell_quoted;
using media_test::text;

using test_support::id3v2_frame;
using test_support::id3v2_tag;
using test_support::operator<<;

struct Result {
  int code = 0;
  int error = 0;
  std::unique_ptr<__tag_DAXI_MEDIA_INFO> info = std::make_unique<__tag_DAXI_MEDIA_INFO>();
};

// One call as the plug-in makes it: a zero-filled record, errno as the caller left it.
Result media_info(const std::string& path, int errno_before = 0) {
  Result result;
  memset(result.info.get(), 0, sizeof *result.info);
  errno = errno_before;
  result.code = DAXIIDX_GetMediaInfo(path.c_str(), result.info.get());
  result.error = errno;
  return result;
}

// Two seconds and a half of a tone, every tag the audio reader fills, as `-metadata` options.
const char kTone[] = "-f lavfi -i sine=frequency=440:duration=2.5 -ac 2";
const char kTags[] =
    "-metadata title='Tîtle' -metadata album='Albüm' -metadata artist='Ärtist' "
    "-metadata album_artist='Album Ärtist' -metadata genre=Jazz -metadata composer='Cömposer' "
    "-metadata comment='A cömment' -metadata date=2019 -metadata track=3/12 -metadata disc=2/3";

Json::Value ffprobe(const std::string& path) {
  const std::string json = output_of(
      "ffprobe -v error -show_format -show_streams -show_entries packet=size,stream_index -of "
      "json " +
      shell_quoted(path));
  Json::Value root;
  std::string errors;
  const std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
  EXPECT_TRUE(reader->parse(json.data(), json.data() + json.size(), &root, &errors)) << errors;
  return root;
}

const Json::Value* first_stream(const Json::Value& probe, const char* type) {
  for (const Json::Value& stream : probe["streams"]) {
    if (stream["codec_type"].asString() == type &&
        stream["disposition"]["attached_pic"].asInt() == 0) {
      return &stream;
    }
  }
  return nullptr;
}

// ffprobe's tag of the container, else of the stream, whatever the key's letter case.
std::string probe_tag(const Json::Value& probe, const Json::Value* stream,
                      const std::vector<std::string>& keys) {
  for (const Json::Value* tags :
       {&probe["format"]["tags"], stream ? &(*stream)["tags"] : nullptr}) {
    if (tags == nullptr || !tags->isObject()) continue;
    for (const std::string& name : tags->getMemberNames()) {
      for (const std::string& key : keys) {
        if (strcasecmp(name.c_str(), key.c_str()) == 0) return (*tags)[name].asString();
      }
    }
  }
  return "";
}

int leading_number(const std::string& text) { return std::atoi(text.c_str()); }

double number(const Json::Value& value) {
  return value.isString() ? std::atof(value.asCString()) : value.asDouble();
}

// A stream's bit rate as ffprobe states it, else for a file of one stream the file's, else
// measured from its packets.
double stream_bit_rate(const Json::Value& probe, const Json::Value& stream) {
  if (stream.isMember("bit_rate")) return number(stream["bit_rate"]);
  if (probe["streams"].size() == 1) return number(probe["format"]["bit_rate"]);
  double bytes = 0;
  for (const Json::Value& packet : probe["packets"]) {
    if (packet["stream_index"] == stream["index"]) bytes += number(packet["size"]);
  }
  return bytes * 8 / number(probe["format"]["duration"]);
}

constexpr double kDurationTolerance = 0.005;

struct AudioCase {
  const char* name;
  const char* extension;
  const char* encoding;
  // Whether the container stores the tags of kTags (raw AC-3 has no place for them).
  bool tagged;
};

class AudioAgreementTest : public ::testing::TestWithParam<AudioCase> {
 protected:
  TempDir scratch_;
};

TEST_P(AudioAgreementTest, EveryFieldMatchesFfprobe) {
  const AudioCase& c = GetParam();
  const std::string path = scratch_.file("tone."s + c.extension);
  run("ffmpeg -v error -y "s + kTone + " " + c.encoding + " " + (c.tagged ? kTags : "") + " " +
      shell_quoted(path));
  const Json::Value probe = ffprobe(path);
  const Json::Value* stream = first_stream(probe, "audio");
  ASSERT_NE(stream, nullptr);

  const Result result = media_info(path);
  ASSERT_EQ(result.code, 0) << strerror(result.error);
  const __tag_DAXI_MEDIA_INFO& info = *result.info;
  const auto tag = [&](std::vector<std::string> keys) { return probe_tag(probe, stream, keys); };
  if (c.tagged) {
    EXPECT_EQ(tag({"title"}), "Tîtle") << "the fixture lacks its tags";
  }
  EXPECT_EQ(text(info.szPath), path);
  EXPECT_EQ(text(info.szTitle), tag({"title"}));
  EXPECT_EQ(text(info.szAlbum), tag({"album"}));
  EXPECT_EQ(text(info.szArtist), tag({"artist", "author"}));
  EXPECT_EQ(text(info.szArtist2), tag({"album_artist", "albumartist", "WM/AlbumArtist"}));
  EXPECT_EQ(text(info.szGenre), tag({"genre", "WM/Genre"}));
  EXPECT_EQ(text(info.szComposer), tag({"composer", "WM/Composer"}));
  EXPECT_EQ(text(info.szComment), tag({"comment", "description"}));
  EXPECT_EQ(info.nYear, leading_number(tag({"date", "year", "WM/Year"})));
  EXPECT_EQ(info.nTrack2, leading_number(tag({"track", "tracknumber", "WM/TrackNumber"})));
  EXPECT_EQ(info.nTrack, leading_number(tag({"disc", "discnumber", "WM/PartOfSet"})));

  EXPECT_EQ(text(info.szAudioCodec), (*stream)["codec_name"].asString());
  EXPECT_EQ(info.nSampleRate, leading_number((*stream)["sample_rate"].asString()));
  EXPECT_EQ(info.nChannels, (*stream)["channels"].asInt());
  EXPECT_NEAR(info.fDuration, number(probe["format"]["duration"]), kDurationTolerance);
  // TagLib counts kb/s; within 2% of the stated or measured rate, whatever the source.
  const double rate = stream_bit_rate(probe, *stream);
  EXPECT_NEAR(info.nAudioBitRate, rate, rate * 0.02);
  // Fields of other kinds stay untouched.
  EXPECT_EQ(info.nWidth, 0);
  EXPECT_EQ(text(info.szVideoCodec), "");
  EXPECT_EQ(text(info.szContainer), "");
}

INSTANTIATE_TEST_SUITE_P(
    Formats, AudioAgreementTest,
    ::testing::Values(AudioCase{"mp3", "mp3", "-c:a libmp3lame -b:a 128k", true},
                      AudioCase{"mp3_vbr", "mp3", "-c:a libmp3lame -q:a 4", true},
                      // ffmpeg tags no MPEG layer II stream; the case is its codec name.
                      AudioCase{"mp2", "mp2", "-c:a mp2 -b:a 192k", false},
                      AudioCase{"flac", "flac", "-c:a flac", true},
                      AudioCase{"vorbis", "ogg", "-c:a libvorbis", true},
                      AudioCase{"opus", "opus", "-c:a libopus -b:a 96k", true},
                      AudioCase{"aac", "m4a", "-c:a aac -b:a 128k", true},
                      AudioCase{"alac", "m4a", "-c:a alac", true},
                      AudioCase{"wav", "wav", "-c:a pcm_s16le", true},
                      AudioCase{"wav_u8", "wav", "-c:a pcm_u8", true},
                      AudioCase{"wav_s24", "wav", "-c:a pcm_s24le", true},
                      AudioCase{"wav_f32", "wav", "-c:a pcm_f32le", true},
                      AudioCase{"aiff", "aiff", "", true},
                      AudioCase{"wma", "wma", "-c:a wmav2 -b:a 128k", true},
                      AudioCase{"wma_v1", "wma", "-c:a wmav1 -b:a 128k", true},
                      // ffmpeg's Ogg FLAC STREAMINFO states no length: the last granule counts.
                      AudioCase{"ogg_flac", "oga", "-c:a flac", true},
                      AudioCase{"speex", "spx", "-c:a libspeex -ar 16000", true},
                      // APE tags, which TagLib does not look for in TrueAudio files.
                      AudioCase{"tta", "tta", "-c:a tta", true},
                      AudioCase{"wavpack", "wv", "-c:a wavpack", true},
                      // TagLib reads neither: libavformat alone.
                      AudioCase{"matroska", "mka", "-c:a libvorbis", true},
                      AudioCase{"ac3", "ac3", "-c:a ac3 -b:a 192k", false},
                      // Raw streams without a place for tags, named by their other extensions.
                      AudioCase{"adts", "adts", "-c:a aac -b:a 128k -f adts", false},
                      AudioCase{"ec3", "ec3", "-c:a eac3 -b:a 192k -f eac3", false}),
    CaseName());

struct VideoCase {
  const char* name;
  const char* extension;
  const char* encoding;
  const char* container;
  // The audio rate is the parser's running average over the packets analysed, and ffprobe
  // analyses more of the file: within 2%.
  bool averaged_audio_rate = false;
};

class VideoAgreementTest : public ::testing::TestWithParam<VideoCase> {
 protected:
  TempDir scratch_;
};

TEST_P(VideoAgreementTest, EveryFieldMatchesFfprobe) {
  const VideoCase& c = GetParam();
  const std::string path = scratch_.file("clip."s + c.extension);
  run("ffmpeg -v error -y -f lavfi -i testsrc=duration=2:size=176x144:rate=25 "s + kTone + " " +
      c.encoding + " -shortest -metadata title='Clîp' -metadata album='Albüm' " +
      shell_quoted(path));
  const Json::Value probe = ffprobe(path);
  const Json::Value* video = first_stream(probe, "video");
  const Json::Value* audio = first_stream(probe, "audio");
  ASSERT_NE(video, nullptr);
  ASSERT_NE(audio, nullptr);

  const Result result = media_info(path);
  ASSERT_EQ(result.code, 0) << strerror(result.error);
  const __tag_DAXI_MEDIA_INFO& info = *result.info;
  EXPECT_EQ(text(info.szContainer), c.container);
  EXPECT_EQ(text(info.szContainer), probe["format"]["format_name"].asString());
  // Ogg keeps its comments on the streams.
  const Json::Value* tagged = c.container == "ogg"s ? video : nullptr;
  EXPECT_EQ(text(info.szTitle), probe_tag(probe, tagged, {"title"}));
  EXPECT_EQ(text(info.szAlbum), probe_tag(probe, tagged, {"album"}));
  // ffprobe's container length counts from the earliest stream start; ASF's header states only
  // the streams' own lengths.
  const double format_duration = number(probe["format"]["duration"]);
  double longest_stream = 0;
  for (const Json::Value& stream : probe["streams"]) {
    longest_stream = std::max(longest_stream, number(stream["duration"]));
  }
  EXPECT_TRUE(std::abs(info.fDuration - format_duration) < kDurationTolerance ||
              std::abs(info.fDuration - longest_stream) < kDurationTolerance)
      << info.fDuration << " s, ffprobe: " << format_duration << " s, longest stream "
      << longest_stream << " s";
  // The whole file's bits over the duration, as ffprobe counts them.
  const double bits = number(probe["format"]["bit_rate"]) * format_duration;
  EXPECT_NEAR(info.nTotalBitRate * info.fDuration, bits, bits * 0.01);

  EXPECT_EQ(text(info.szVideoCodec), (*video)["codec_name"].asString());
  EXPECT_EQ(info.nWidth, (*video)["width"].asInt());
  EXPECT_EQ(info.nHeight, (*video)["height"].asInt());
  EXPECT_EQ(info.nVideoBitRate, (*video).isMember("bit_rate") ? number((*video)["bit_rate"]) : 0);

  EXPECT_EQ(text(info.szAudioCodec), (*audio)["codec_name"].asString());
  EXPECT_EQ(info.nSampleRate, leading_number((*audio)["sample_rate"].asString()));
  EXPECT_EQ(info.nChannels, (*audio)["channels"].asInt());
  const double audio_rate = (*audio).isMember("bit_rate") ? number((*audio)["bit_rate"]) : 0;
  EXPECT_NEAR(info.nAudioBitRate, audio_rate, c.averaged_audio_rate ? audio_rate * 0.02 : 0);
  // Audio tags are not a video's.
  EXPECT_EQ(text(info.szArtist), "");
}

INSTANTIATE_TEST_SUITE_P(
    Formats, VideoAgreementTest,
    ::testing::Values(
        VideoCase{"mp4", "mp4", "-c:v libx264 -c:a aac", "mov,mp4,m4a,3gp,3g2,mj2"},
        VideoCase{"mp4_faststart", "mp4", "-c:v libx264 -c:a aac -movflags +faststart",
                  "mov,mp4,m4a,3gp,3g2,mj2"},
        VideoCase{"mov", "mov", "-c:v mpeg4 -c:a pcm_s16le", "mov,mp4,m4a,3gp,3g2,mj2"},
        VideoCase{"mkv", "mkv", "-c:v libx264 -c:a libvorbis", "matroska,webm"},
        // No header states an AC-3 stream's rate in Matroska; its frames do.
        VideoCase{"mkv_ac3", "mkv", "-c:v libx264 -c:a ac3", "matroska,webm"},
        VideoCase{"webm", "webm", "-c:v libvpx -c:a libopus", "matroska,webm"},
        VideoCase{"avi", "avi", "-c:v mpeg4 -c:a libmp3lame", "avi"},
        VideoCase{"mpegts", "ts", "-c:v mpeg2video -c:a mp2", "mpegts"},
        VideoCase{"mpeg_ps", "mpg", "-c:v mpeg1video -c:a mp2", "mpeg"},
        VideoCase{"wmv", "wmv", "-c:v wmv2 -c:a wmav2", "asf"},
        VideoCase{"flv", "flv", "-c:v flv -c:a libmp3lame -ar 44100", "flv"},
        VideoCase{"ogv", "ogv", "-c:v libtheora -c:a libvorbis", "ogg"},
        VideoCase{"oggtheora", "oggtheora", "-c:v libtheora -c:a libvorbis -f ogg", "ogg"},
        VideoCase{"3gp", "3gp", "-c:v h263 -c:a aac -ar 16000 -ac 1", "mov,mp4,m4a,3gp,3g2,mj2"},
        VideoCase{"m2ts", "m2ts", "-c:v libx264 -c:a aac", "mpegts", true},
        // A stream type that does not fix the codec (AC-3): its packets are probed.
        VideoCase{"mpegts_ac3", "ts", "-c:v mpeg2video -c:a ac3", "mpegts"},
        // Misnamed files: the demuxer their extension names fails, probing finds the right one.
        VideoCase{"mp4_named_mkv", "mkv", "-c:v libx264 -c:a aac -f mp4",
                  "mov,mp4,m4a,3gp,3g2,mj2"},
        VideoCase{"mpeg_ps_named_ts", "ts", "-c:v mpeg1video -c:a mp2 -f mpeg", "mpeg"},
        // The raw MPEG video demuxer the name calls for opens it too, but sees no audio.
        VideoCase{"mpeg_ps_named_m2v", "m2v", "-c:v mpeg2video -c:a mp2 -f mpeg", "mpeg"}),
    CaseName());

// ID3 texts in each of their encodings come out as the same UTF-8.
struct Id3Case {
  const char* name;
  const char* title;
  // ffmpeg's ID3v2 version; 0 writes an ID3v1 tag by hand instead.
  int version;
};

class Id3EncodingTest : public ::testing::TestWithParam<Id3Case> {
 protected:
  TempDir scratch_;
};

TEST_P(Id3EncodingTest, TitleReadsAsUtf8) {
  const Id3Case& c = GetParam();
  const std::string path = scratch_.file("tagged.mp3");
  if (c.version == 0) {
    run("ffmpeg -v error -y "s + kTone + " -c:a libmp3lame -id3v2_version 0 " + shell_quoted(path));
    // ID3v1: "TAG", then title, artist, album (30 bytes each), year (4), comment (30), genre.
    std::string tag = "TAG" + std::string(125, '\0');
    const std::string latin1 = "Caf\xE9 M\xFCller";
    tag.replace(3, latin1.size(), latin1);
    tag[127] = static_cast<char>(255);
    write_file(path, read_file(path) + tag);
  } else {
    run("ffmpeg -v error -y "s + kTone + " -c:a libmp3lame -id3v2_version " +
        std::to_string(c.version) + " -metadata title=" + shell_quoted(c.title) + " " +
        shell_quoted(path));
    EXPECT_EQ(probe_tag(ffprobe(path), nullptr, {"title"}), c.title);
  }
  const Result result = media_info(path);
  ASSERT_EQ(result.code, 0);
  EXPECT_EQ(text(result.info->szTitle), c.title);
}

INSTANTIATE_TEST_SUITE_P(Encodings, Id3EncodingTest,
                         ::testing::Values(Id3Case{"v1_latin1", "Café Müller", 0},
                                           // ffmpeg writes ID3v2.3 frames as Latin-1 when they
                                           // fit, as UTF-16 with a byte-order mark otherwise.
                                           Id3Case{"v23_latin1", "Café Müller", 3},
                                           Id3Case{"v23_utf16", "東京 Café", 3},
                                           Id3Case{"v24_utf8", "東京 Café", 4}),
                         CaseName());

// ID3v2.3 comment frames written by hand: only one without a description is the comment.
struct CommentCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> frames;  // description, text
  const char* comment;
};

std::string id3v23_tag(const std::vector<std::pair<std::string, std::string>>& frames) {
  std::string body;
  for (const auto& [id, text] : frames) body += id3v2_frame(3, id, '\0' + text);
  return id3v2_tag(3, body);
}

class CommentTest : public ::testing::TestWithParam<CommentCase> {};

TEST_P(CommentTest, TakesTheUndescribedComment) {
  TempDir scratch;
  const std::string path = scratch.file("comment.mp3");
  run("ffmpeg -v error -y "s + kTone + " -c:a libmp3lame -id3v2_version 0 " + shell_quoted(path));
  std::string frames;
  for (const auto& [description, text] : GetParam().frames) {
    // Latin-1, language "eng", the description and its NUL, the text.
    const std::string body = "\0eng"s + description + '\0' + text;
    frames += id3v2_frame(3, "COMM", body);
  }
  const std::string tag = id3v2_tag(3, frames);
  write_file(path, tag + read_file(path));
  const Result result = media_info(path);
  ASSERT_EQ(result.code, 0);
  EXPECT_EQ(text(result.info->szComment), GetParam().comment);
}

INSTANTIATE_TEST_SUITE_P(
    Frames, CommentTest,
    ::testing::Values(CommentCase{"plain", {{"", "Recorded live"}}, "Recorded live"},
                      CommentCase{"described_only", {{"iTunNORM", " 00000A2B 00000B3C"}}, ""},
                      CommentCase{"described_first",
                                  {{"iTunNORM", " 00000A2B 00000B3C"}, {"", "Recorded live"}},
                                  "Recorded live"}),
    CaseName());

// User text frames of the names other writers use for the fields stay read among a frame of
// thousands of values of another name, whatever the case of their descriptions.
TEST(UserTextTest, NamedFramesReadBesideALargeOne) {
  TempDir scratch;
  const std::string path = scratch.file("user-text.mp3");
  run("ffmpeg -v error -y "s + kTone + " -c:a libmp3lame -id3v2_version 0 " + shell_quoted(path));
  std::string notes = "NOTES"s;
  for (int i = 0; i < 5000; ++i) notes += '\0' + std::to_string(i);
  write_file(path, id3v23_tag({{"TIT2", "Title"},
                               {"TXXX", notes},
                               {"TXXX", "Album_Artist\0Album Artist"s},
                               {"TXXX",
                                "DISC\0"
                                "2/3"s}}) +
                       read_file(path));
  const Json::Value probe = ffprobe(path);
  ASSERT_EQ(probe_tag(probe, nullptr, {"Album_Artist"}), "Album Artist");
  const Result result = media_info(path);
  ASSERT_EQ(result.code, 0);
  EXPECT_EQ(text(result.info->szTitle), "Title");
  EXPECT_EQ(text(result.info->szArtist2), "Album Artist");
  EXPECT_EQ(result.info->nTrack, 2);
  EXPECT_EQ(text(result.info->szComment), "");
}

// A user text frame of a name the fields read, holding thousands of values but shorter than any
// that the reader leaves unparsed, still gives its first value.
TEST(UserTextTest, ManyValuedNamedFrameIsRead) {
  TempDir scratch;
  const std::string path = scratch.file("many-values.mp3");
  run("ffmpeg -v error -y "s + kTone + " -c:a libmp3lame -id3v2_version 0 " + shell_quoted(path));
  std::string artists = "ALBUM_ARTIST\0Album Artist"s;
  for (int i = 0; i < 2000; ++i) artists += '\0' + std::to_string(i);
  ASSERT_GT(artists.size(), 8000u);
  write_file(path, id3v23_tag({{"TIT2", "Title"}, {"TXXX", artists}}) + read_file(path));
  const Result result = media_info(path);
  ASSERT_EQ(result.code, 0);
  EXPECT_EQ(text(result.info->szTitle), "Title");
  EXPECT_EQ(text(result.info->szArtist2), "Album Artist");
}

TEST(LongTextTest, TitleIsCutOnACharacterBoundary) {
  TempDir scratch;
  std::string title = "a";
  while (title.size() < 300) title += "é";  // two bytes each: the room's last byte splits one
  for (const char* extension : {"mp3", "mkv"}) {
    const std::string path = scratch.file("long."s + extension);
    run("ffmpeg -v error -y "s + kTone + " -metadata title=" + shell_quoted(title) + " " +
        shell_quoted(path));
    const Result result = media_info(path);
    ASSERT_EQ(result.code, 0) << extension;
    const std::string cut = text(result.info->szTitle);
    EXPECT_EQ(cut.size(), 253u) << extension;
    EXPECT_EQ(cut, title.substr(0, 253)) << extension;
  }
}

TEST(UntaggedTest, FillsOnlyWhatTheFileHas) {
  TempDir scratch;
  const std::string path = scratch.file("plain.flac");
  run("ffmpeg -v error -y "s + kTone + " -map_metadata -1 -fflags +bitexact " + shell_quoted(path));
  const Result result = media_info(path);
  ASSERT_EQ(result.code, 0);
  const __tag_DAXI_MEDIA_INFO& info = *result.info;
  for (const std::string& field : {text(info.szTitle), text(info.szAlbum), text(info.szArtist),
                                   text(info.szArtist2), text(info.szGenre), text(info.szComposer),
                                   text(info.szComment), text(info.szDescription)}) {
    EXPECT_EQ(field, "");
  }
  EXPECT_EQ(info.nYear, 0);
  EXPECT_EQ(info.nTrack, 0);
  EXPECT_EQ(info.nTrack2, 0);
  EXPECT_EQ(text(info.szAudioCodec), "flac");
  EXPECT_EQ(info.nSampleRate, 44100);
  EXPECT_NEAR(info.fDuration, 2.5, kDurationTolerance);
}

// A stream whose codec libavformat cannot name keeps an empty name, not "none", and its other
// fields.
TEST(UnknownCodecTest, NameStaysEmpty) {
  TempDir scratch;
  const std::string path = scratch.file("odd.mov");
  run("ffmpeg -v error -y -f lavfi -i testsrc=duration=1:size=176x144:rate=25 "s + kTone +
      " -shortest -c:v libx264 -c:a pcm_s16le " + shell_quoted(path));
  std::string bytes = read_file(path);
  const size_t tag = bytes.find("sowt");
  ASSERT_NE(tag, std::string::npos);
  bytes.replace(tag, 4, "qzqz");
  write_file(path, bytes);
  const Json::Value probe = ffprobe(path);
  const Json::Value* audio = first_stream(probe, "audio");
  ASSERT_NE(audio, nullptr);
  ASSERT_EQ((*audio)["codec_tag_string"].asString(), "qzqz");
  ASSERT_FALSE(audio->isMember("codec_name")) << "ffprobe knows the codec after all";

  const Result result = media_info(path);
  ASSERT_EQ(result.code, 0);
  EXPECT_EQ(text(result.info->szAudioCodec), "");
  EXPECT_EQ(result.info->nSampleRate, 44100);
  EXPECT_EQ(text(result.info->szVideoCodec), "h264");
}

std::string make_tone(const TempDir& scratch, const std::string& name,
                      const std::string& encoding = "") {
  const std::string path = scratch.file(name);
  run("ffmpeg -v error -y "s + kTone + " " + encoding + " " + shell_quoted(path));
  return path;
}

// Real-world files of kinds ffmpeg here cannot make.
struct SampleCase {
  const char* name;
  const char* file;
  // AMR's rate is that of the last frame libavformat read, which depends on how many it reads.
  bool rate_of_last_frame = false;
};

class SampleTest : public ::testing::TestWithParam<SampleCase> {};

TEST_P(SampleTest, MatchesFfprobe) {
  const std::string path = sample_path(GetParam().file);
  const Json::Value probe = ffprobe(path);
  const Json::Value* stream = first_stream(probe, "audio");
  ASSERT_NE(stream, nullptr);
  const Result result = media_info(path);
  ASSERT_EQ(result.code, 0) << strerror(result.error);
  EXPECT_EQ(text(result.info->szAudioCodec), (*stream)["codec_name"].asString());
  EXPECT_EQ(result.info->nSampleRate, leading_number((*stream)["sample_rate"].asString()));
  EXPECT_EQ(result.info->nChannels, (*stream)["channels"].asInt());
  EXPECT_NEAR(result.info->fDuration, number(probe["format"]["duration"]), kDurationTolerance);
  if (!GetParam().rate_of_last_frame) {
    const double rate = stream_bit_rate(probe, *stream);
    EXPECT_NEAR(result.info->nAudioBitRate, rate, rate * 0.02);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, SampleTest,
    ::testing::Values(SampleCase{"amr_nb", "audio/androidx-media__sample_nb.amr", true},
                      SampleCase{"amr_wb",
                                 "audio/androidx-media__sample_wb_with_silence_frames.amr", true},
                      // TagLib's rate beside libavformat's length gave 17 kb/s for 24.
                      SampleCase{"musepack", "audio/beets__full.mpc"},
                      SampleCase{"eac3", "audio/mutagen__silence-44-s.eac3"},
                      // Audible's MP4, its audio encrypted: the headers still tell.
                      SampleCase{"aax", "audio/kfilemetadata__81285f9a_test.aax"},
                      // Tracker modules: libopenmpt renders them, and knows a MOD's length.
                      SampleCase{"mod", "audio/taglib__test.mod"},
                      SampleCase{"it", "audio/taglib__test.it"},
                      SampleCase{"s3m", "audio/taglib__changed.s3m"}),
    CaseName());

// --- Each way TagLib and libavformat can split over one file ------------------------------

// A Monkey's Audio file of the old header (before version 3.98), which libavformat refuses and
// TagLib reads: `frames` frames of 9216 blocks, the last of `last_blocks`.
std::string old_monkeys_audio(uint32_t frames, uint32_t last_blocks) {
  const auto le = test_support::little_endian;
  // "MAC ", version 3.70, compression, flags, channels, rate, header and terminating bytes,
  // frames, last frame's blocks; then the source's WAV header and the (here silent) frames.
  return "MAC " + le(3700, 2) + le(2000, 2) + le(0, 2) + le(2, 2) + le(44100, 4) + le(44, 4) +
         le(0, 4) + le(frames, 4) + le(last_blocks, 4) + "RIFF" + le(36, 4) + "WAVEfmt " +
         le(16, 4) + le(1, 2) + le(2, 2) + le(44100, 4) + le(176400, 4) + le(4, 2) + le(16, 2) +
         "data" + le(0, 4) + std::string(200, '\0');
}

std::string written(const TempDir& scratch, const std::string& name, const std::string& bytes) {
  write_file(scratch.file(name), bytes);
  return scratch.file(name);
}

// An ID3v2.3 tag of text frames (Latin-1), nothing after it.
std::string id3v23_tag(const std::vector<std::pair<std::string, std::string>>& frames);

// ffmpeg's AIFF with its title in a NAME chunk, which TagLib does not read, and an ID3 chunk
// before it whose title is blanks alone.
std::string aiff_with_blank_id3_title(const TempDir& scratch) {
  const std::string path = make_tone(scratch, "blank.aiff", "-metadata title=Real");
  std::string bytes = read_file(path);
  const std::string tag = id3v23_tag({{"TIT2", "  "}});
  const auto be32 = [](size_t n) { return test_support::big_endian(n, 4); };
  const std::string chunk = "ID3 " + be32(tag.size()) + tag + (tag.size() % 2 ? "\0"s : "");
  bytes.insert(12, chunk);  // after FORM, its size and AIFF
  bytes.replace(4, 4, be32(bytes.size() - 8));
  write_file(path, bytes);
  return path;
}

struct SplitCase {
  const char* name;
  std::string (*make)(const TempDir&);
  int error;
  int sample_rate;
  double duration;
  const char* title;
};

const SplitCase kSplits[] = {
    // A length under a millisecond: TagLib gives the rate alone, and the reader once asked the
    // input libavformat could not open for its duration.
    {"taglib_rate_without_length_libav_refuses",
     [](const TempDir& s) { return written(s, "short.ape", old_monkeys_audio(1, 10)); }, 0, 44100,
     0, ""},
    {"taglib_figures_libav_refuses",
     [](const TempDir& s) { return written(s, "old.ape", old_monkeys_audio(10, 1000)); }, 0, 44100,
     (9 * 9216 + 1000) / 44100.0, ""},
    // An MP3 of its ID3 tag alone, as tag editors' test suites hold them.
    {"taglib_tags_only_libav_refuses",
     [](const TempDir& s) {
       return written(s, "tag-only.mp3", id3v23_tag({{"TIT2", "Only a tag"}}));
     },
     0, 0, 0, "Only a tag"},
    // ffmpeg's Ogg FLAC header states no length: TagLib has the rate, libavformat the length.
    {"taglib_rate_libav_length",
     [](const TempDir& s) { return make_tone(s, "tone.oga", "-c:a flac -metadata title=T"); }, 0,
     44100, 2.5, "T"},
    {"taglib_refuses_libav_reads",
     [](const TempDir& s) { return make_tone(s, "tone.mka", "-metadata title=T"); }, 0, 44100, 2.5,
     "T"},
    // A text of blanks says nothing: libavformat's title stands in.
    {"taglib_blank_title_libav_names_it", aiff_with_blank_id3_title, 0, 44100, 2.5, "Real"},
    {"neither_reads", [](const TempDir& s) { return written(s, "text.mp3", "not audio\n"); },
     EINVAL, 0, 0, ""},
};

class SplitTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitTest, FillsWhatEitherReads) {
  const SplitCase& c = GetParam();
  TempDir scratch;
  const Result result = media_info(c.make(scratch));
  ASSERT_EQ(result.code, c.error == 0 ? 0 : -1);
  EXPECT_EQ(result.error, c.error);
  EXPECT_EQ(result.info->nSampleRate, c.sample_rate);
  EXPECT_NEAR(result.info->fDuration, c.duration, kDurationTolerance);
  EXPECT_EQ(text(result.info->szTitle), c.title);
}

INSTANTIATE_TEST_SUITE_P(Libraries, SplitTest, ::testing::ValuesIn(kSplits), CaseName());

// Files that cannot be read: -1, and errno says why.
struct FailureCase {
  const char* name;
  // Makes the file in the scratch folder and returns its path.
  std::string (*make)(const TempDir&);
  int error;
};

std::string truncated(const std::string& path, size_t size) {
  write_file(path, read_file(path).substr(0, size));
  return path;
}

const FailureCase kFailures[] = {
    {"missing", [](const TempDir& s) { return s.file("missing.mp3"); }, ENOENT},
    {"folder",
     [](const TempDir& s) {
       fs::create_directory(s.file("album.mp3"));
       return s.file("album.mp3");
     },
     EISDIR},
    {"path_too_long", [](const TempDir& s) { return s.file(std::string(4351, 'x') + ".mp3"); },
     ENAMETOOLONG},
    {"empty_mp3",
     [](const TempDir& s) {
       write_file(s.file("empty.mp3"), "");
       return s.file("empty.mp3");
     },
     EINVAL},
    {"empty_mp4",
     [](const TempDir& s) {
       write_file(s.file("empty.mp4"), "");
       return s.file("empty.mp4");
     },
     EINVAL},
    {"text_as_mp3",
     [](const TempDir& s) {
       write_file(s.file("notes.mp3"), "Shopping list:\nmilk\neggs\n");
       return s.file("notes.mp3");
     },
     EINVAL},
    {"text_as_mkv",
     [](const TempDir& s) {
       write_file(s.file("notes.mkv"), std::string(5000, 'x'));
       return s.file("notes.mkv");
     },
     EINVAL},
    // Cut inside STREAMINFO.
    {"truncated_flac", [](const TempDir& s) { return truncated(make_tone(s, "cut.flac"), 30); },
     EINVAL},
    // The index (moov) sits at the end, so the first half is unreadable.
    {"truncated_mp4",
     [](const TempDir& s) { return truncated(make_tone(s, "cut.mp4", "-c:a aac"), 20000); },
     EINVAL},
    // Opening a FIFO would wait for a writer.
    {"fifo",
     [](const TempDir& s) {
       mkfifo(s.file("pipe.mp3").c_str(), 0600);
       return s.file("pipe.mp3");
     },
     EINVAL},
};

class FailureTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(FailureTest, GivesMinusOneAndErrno) {
  TempDir scratch;
  const std::string path = GetParam().make(scratch);
  const Result result = media_info(path);
  EXPECT_EQ(result.code, -1);
  EXPECT_EQ(result.error, GetParam().error)
      << "errno " << result.error << " (" << strerror(result.error) << ")";
  // At most the path was written, within its room; a failure fills nothing else.
  const std::string written = text(result.info->szPath);
  EXPECT_TRUE(written.empty() || written == path);
  const auto* bytes = reinterpret_cast<const unsigned char*>(result.info.get());
  const size_t rest = offsetof(__tag_DAXI_MEDIA_INFO, szDescription);
  EXPECT_EQ(std::count(bytes + rest, bytes + sizeof *result.info, 0), sizeof *result.info - rest);
}

INSTANTIATE_TEST_SUITE_P(Files, FailureTest, ::testing::ValuesIn(kFailures), CaseName());

// A readable file of no kind the library reads is fetched with nothing but its path, so that the
// caller can tell "no known kind" from "unreadable".
// libavformat reads a Matroska file's attachments whole. Fonts of some MiB are read; a file that
// would make it read past the library's 64 MiB budget is refused with EFBIG, which says why.
TEST(ReadBudgetTest, AttachmentsBeyondTheBudgetAreRefused) {
  TempDir scratch;
  const std::pair<size_t, int> kCases[] = {{4 << 20, 0}, {65 << 20, EFBIG}};
  for (const auto& [attachment_bytes, error] : kCases) {
    const std::string attachment = scratch.file("font.bin");
    write_file(attachment, std::string(attachment_bytes, 'f'));
    const std::string path = scratch.file("film-" + std::to_string(attachment_bytes) + ".mkv");
    run("ffmpeg -v error -y -f lavfi -i testsrc=size=64x48:rate=5:duration=1 -c:v mpeg4 -attach " +
        shell_quoted(attachment) + " -metadata:s:t mimetype=application/octet-stream " +
        shell_quoted(path));
    const Result result = media_info(path);
    EXPECT_EQ(result.code, error == 0 ? 0 : -1) << attachment_bytes;
    EXPECT_EQ(result.error, error) << attachment_bytes;
    if (error == 0) {
      EXPECT_EQ(result.info->nWidth, 64);
    }
  }
}

TEST(UnknownKindTest, FillsOnlyThePath) {
  TempDir scratch;
  const std::string tone = make_tone(scratch, "tone.mp3");
  const std::string path = scratch.file("tone.xyz");
  fs::rename(tone, path);
  const Result result = media_info(path);
  EXPECT_EQ(result.code, 0);
  EXPECT_EQ(text(result.info->szPath), path);
  const auto* bytes = reinterpret_cast<const unsigned char*>(result.info.get());
  const size_t rest = offsetof(__tag_DAXI_MEDIA_INFO, szDescription);
  EXPECT_EQ(std::count(bytes + rest, bytes + sizeof *result.info, 0), sizeof *result.info - rest);
}

// A file that cannot be opened says so, whichever reader it goes to. Root opens every file, so
// the call is made by a child that runs as nobody.
TEST(PermissionTest, UnreadableFileGivesEacces) {
  TempDir scratch;
  ASSERT_EQ(chmod(scratch.path().c_str(), 0755), 0);
  const std::string photo = scratch.file("locked.jpg");
  run("ffmpeg -v error -y -f lavfi -i color=red:size=16x16 -frames:v 1 " + shell_quoted(photo));
  const std::string paths[] = {make_tone(scratch, "locked.mp3"),
                               make_tone(scratch, "locked.mp4", "-c:a aac"), photo,
                               scratch.write("locked.m3u", "a.mp3\n")};
  for (const std::string& path : paths) {
    ASSERT_EQ(chmod(path.c_str(), 0), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      constexpr uid_t kNobody = 65534;
      if (geteuid() == 0 && (setgid(kNobody) != 0 || setuid(kNobody) != 0)) _exit(255);
      const Result result = media_info(path);
      _exit(result.code == -1 ? result.error : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << path;
    EXPECT_EQ(WEXITSTATUS(status), EACCES) << path;
  }
}

// The libraries underneath complain about damaged files on standard error; none of it may come
// through, since the host's standard output and error are its own.
TEST(SilenceTest, DamagedFilesPrintNothing) {
  TempDir scratch;
  const std::vector<std::string> paths = {
      truncated(make_tone(scratch, "cut.mp4", "-c:a aac"), 20000),
      truncated(make_tone(scratch, "cut.mkv", "-c:a libvorbis"), 3000),
      truncated(make_tone(scratch, "cut.ogg", "-c:a libvorbis"), 5000),
      truncated(make_tone(scratch, "cut.mp3", kTags), 700),
  };
  const std::string sink = scratch.file("output.txt");
  fflush(stdout);
  fflush(stderr);
  const int saved_out = dup(1), saved_err = dup(2);
  const int fd = open(sink.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  dup2(fd, 1);
  dup2(fd, 2);
  for (const std::string& path : paths) media_info(path);
  fflush(stdout);
  fflush(stderr);
  dup2(saved_out, 1);
  dup2(saved_err, 2);
  close(fd);
  close(saved_out);
  close(saved_err);
  EXPECT_EQ(read_file(sink), "");
}

TEST(ErrnoTest, SuccessLeavesErrnoAsItWas) {
  TempDir scratch;
  for (const char* name : {"tone.mp3", "tone.ogg", "tone.mkv"}) {
    const Result result = media_info(make_tone(scratch, name), EDOM);
    EXPECT_EQ(result.code, 0) << name;
    EXPECT_EQ(result.error, EDOM) << name;
  }
}

TEST(ThreadTest, ConcurrentCallsReadWhatOneCallReads) {
  TempDir scratch;
  const std::vector<std::string> paths = {make_tone(scratch, "a.mp3", kTags),
                                          make_tone(scratch, "b.flac", kTags),
                                          make_tone(scratch, "c.m4a", kTags)};
  std::vector<std::string> expected;
  for (const std::string& path : paths) expected.push_back(text(media_info(path).info->szTitle));
  std::vector<std::thread> threads;
  std::vector<int> wrong(8, 0);
  for (size_t t = 0; t < wrong.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 20; ++round) {
        const size_t i = (t + static_cast<size_t>(round)) % paths.size();
        const Result result = media_info(paths[i]);
        if (result.code != 0 || text(result.info->szTitle) != expected[i]) ++wrong[t];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (const int count : wrong) EXPECT_EQ(count, 0);
  EXPECT_EQ(expected[0], "Tîtle");
}

// Which predicate says yes to an extension; "none" for no kind.
struct KindCase {
  const char* extension;
  const char* kind;
};

std::string kind_of(const char* extension) {
  std::string kinds;
  if (BlDAXIIndexIsMusic(extension)) kinds += "music";
  if (BlDAXIIndexIsPlaylist(extension)) kinds += "playlist";
  if (BlDAXIIndexIsPhoto(extension)) kinds += "photo";
  if (BlDAXIIndexIsVideo(extension)) kinds += "video";
  return kinds.empty() ? "none" : kinds;
}

// Whether the host's one call names the kind of the one predicate that says yes.
bool kind_call_agrees(const char* extension) {
  const daxi_index_kind kind = daxi_index_kind_of(extension);
  return (BlDAXIIndexIsMusic(extension) != 0) == (kind == DAXI_INDEX_KIND_MUSIC) &&
         (BlDAXIIndexIsPlaylist(extension) != 0) == (kind == DAXI_INDEX_KIND_PLAYLIST) &&
         (BlDAXIIndexIsPhoto(extension) != 0) == (kind == DAXI_INDEX_KIND_PHOTO) &&
         (BlDAXIIndexIsVideo(extension) != 0) == (kind == DAXI_INDEX_KIND_VIDEO);
}

TEST(PredicateTest, EachExtensionHasOneKind) {
  const KindCase cases[] = {
      {"mp3", "music"},    {"MP3", "music"},       {".flac", "music"},   {".M4A", "music"},
      {"Opus", "music"},   {"wv", "music"},        {"mka", "music"},     {"amr", "music"},
      {"m3u", "playlist"}, {".M3U8", "playlist"},  {"xspf", "playlist"}, {"wpl", "playlist"},
      {"jpg", "photo"},    {"JPEG", "photo"},      {".heic", "photo"},   {"CR3", "photo"},
      {"dng", "photo"},    {"x3f", "none"},        {"mp4", "video"},     {".MKV", "video"},
      {"ts", "video"},     {"m2ts", "video"},      {"3gp", "video"},     {"rmvb", "video"},
      {"mxf", "video"},    {"oggtheora", "video"}, {"adts", "music"},    {"ec3", "music"},
      {"aax", "music"},    {"shn", "music"},       {"xm", "music"},      {".S3M", "music"},
      {"mod", "music"},    {"it", "music"},        {"", "none"},         {".", "none"},
      {"..mp3", "none"},   {"mp3 ", "none"},       {"mp", "none"},       {"txt", "none"},
      {"mid", "none"},     {"jpg.mp3", "none"},
  };
  for (const KindCase& c : cases) {
    EXPECT_EQ(kind_of(c.extension), c.kind) << c.extension;
    EXPECT_TRUE(kind_call_agrees(c.extension)) << c.extension;
  }
  EXPECT_EQ(kind_of(nullptr), "none");
  EXPECT_TRUE(kind_call_agrees(nullptr));
}

// libavformat: always for video and for audio TagLib cannot read as libavformat would, only for
// a lacking file of audio TagLib reads, never for photos, playlists and what the library does
// not read.
TEST(PredicateTest, LibavformatUseGoesWithTheReader) {
  const std::pair<const char*, daxi_index_avformat> cases[] = {
      {"mp3", DAXI_INDEX_AVFORMAT_MAYBE},   {".FLAC", DAXI_INDEX_AVFORMAT_MAYBE},
      {"wav", DAXI_INDEX_AVFORMAT_MAYBE},   {"m4a", DAXI_INDEX_AVFORMAT_ALWAYS},
      {"Spx", DAXI_INDEX_AVFORMAT_ALWAYS},  {"mka", DAXI_INDEX_AVFORMAT_ALWAYS},
      {"mod", DAXI_INDEX_AVFORMAT_ALWAYS},  {"mp4", DAXI_INDEX_AVFORMAT_ALWAYS},
      {".MTS", DAXI_INDEX_AVFORMAT_ALWAYS}, {"nut", DAXI_INDEX_AVFORMAT_ALWAYS},
      {"jpg", DAXI_INDEX_AVFORMAT_NEVER},   {"heic", DAXI_INDEX_AVFORMAT_NEVER},
      {"m3u8", DAXI_INDEX_AVFORMAT_NEVER},  {"txt", DAXI_INDEX_AVFORMAT_NEVER},
      {"", DAXI_INDEX_AVFORMAT_NEVER},      {nullptr, DAXI_INDEX_AVFORMAT_NEVER},
  };
  for (const auto& [extension, use] : cases) {
    EXPECT_EQ(daxi_index_avformat_use(extension), use) << (extension ? extension : "nullptr");
  }
}

// Every file read as of one extension, as a configuration that forces it has the plug-in map
// every file; undone when the test ends.
class ReadAs {
 public:
  explicit ReadAs(const char* extension) { daxi_index_read_as(extension); }
  ~ReadAs() { daxi_index_read_as(nullptr); }
  ReadAs(const ReadAs&) = delete;
  ReadAs& operator=(const ReadAs&) = delete;
};

// A forced extension is the format the file is read as, whatever its name: a file without an
// extension is read, and one of another format fails as a misnamed one does, where it was read
// by its name and then mapped as the forced kind.
TEST(ReadAsTest, ForcedExtensionIsTheFormatRead) {
  TempDir scratch;
  const std::string tone = make_tone(scratch, "tone.mp3", "-c:a libmp3lame -metadata title=Tone");
  const std::string bare = scratch.file("tone");
  fs::copy_file(tone, bare);
  const std::string photo = scratch.file("red.jpg");
  run("ffmpeg -v error -y -f lavfi -i color=red:size=16x16 -frames:v 1 " + shell_quoted(photo));
  {
    const ReadAs as_mp3(".MP3");
    const Result bare_tone = media_info(bare);
    EXPECT_EQ(bare_tone.code, 0);
    EXPECT_EQ(text(bare_tone.info->szTitle), "Tone");
    EXPECT_NEAR(bare_tone.info->fDuration, 2.5, 0.1);
    // A picture has no sound, and no length of one.
    const Result picture = media_info(photo);
    EXPECT_EQ(picture.code, -1);
    EXPECT_EQ(picture.error, EINVAL);
  }
  {
    const ReadAs as_jpg("jpg");
    const Result sound = media_info(tone);
    EXPECT_EQ(sound.code, -1);
    EXPECT_EQ(sound.error, EINVAL);
    EXPECT_EQ(media_info(photo).code, 0);
  }
  // Each by its own name again.
  EXPECT_EQ(text(media_info(tone).info->szTitle), "Tone");
  const Result unnamed = media_info(bare);
  EXPECT_EQ(unnamed.code, 0);
  EXPECT_EQ(text(unnamed.info->szTitle), "");
}

}  // namespace

namespace {

// --- Values once plainly wrong ---------------------------------------------------------------

// A VBR MP3 without a Xing header: TagLib extrapolates from the first frame, here one of
// silence at the lowest rate, so it read a length several times the real one.
TEST(MpegFramesTest, VbrWithoutHeaderIsCountedFromItsFrames) {
  TempDir scratch;
  const std::string path = scratch.file("vbr.mp3");
  run("ffmpeg -v error -y -f lavfi -i \"aevalsrc='if(lt(t,1),0,random(0)-0.5)':d=3\" "
      "-c:a libmp3lame -q:a 2 -write_xing 0 -id3v2_version 0 -metadata title=V " +
      shell_quoted(path));
  const std::string packets = output_of(
      "ffprobe -v error -select_streams a:0 -show_entries packet=duration_time,size -of csv=p=0 " +
      shell_quoted(path));
  double seconds = 0, bytes = 0;
  std::istringstream lines(packets);
  for (std::string line; std::getline(lines, line);) {
    seconds += std::atof(line.c_str());
    bytes += std::atof(line.substr(line.find(',') + 1).c_str());
  }
  ASSERT_GT(seconds, 2.9);
  const Result result = media_info(path);
  ASSERT_EQ(result.code, 0);
  EXPECT_NEAR(result.info->fDuration, seconds, 0.03);
  EXPECT_NEAR(result.info->nAudioBitRate, bytes * 8 / seconds, bytes * 8 / seconds * 0.02);
}

// LAME's Info header marks a constant rate. Its byte count takes in its own frame, which its frame
// count leaves out: over a few frames the quotient was a sixth above the rate every frame states.
TEST(MpegFramesTest, ConstantRateOfAShortStreamIsTheFramesOwn) {
  TempDir scratch;
  const std::string path = make_tone(scratch, "short.mp3", "-c:a libmp3lame -b:a 192k -t 0.13");
  ASSERT_NE(read_file(path).find("Info"), std::string::npos) << "the fixture lacks its header";
  const Result result = media_info(path);
  ASSERT_EQ(result.code, 0);
  EXPECT_EQ(result.info->nAudioBitRate, 192000u);
}

// Junk before an MP3's ID3v2 tag or after its frames (of a stream without a VBR header, whose
// last frame TagLib looks for): the tags and the stream read as without it, whether the junk
// holds a pair of bytes that may start a frame or not, wherever a tag starts and whether an
// ID3v1 tag follows the junk.
struct JunkCase {
  const char* name;
  std::string_view pattern;
  size_t bytes;
  bool after_frames;
  bool id3v1;
};

const JunkCase kJunk[] = {
    {"NoFrameSync", "\xDE\xAD\xBE\xEF", 200000, false, false},
    {"FrameSyncs", "\x12\xFF\xE0\x34", 200000, false, false},  // of no layer: TagLib finds none
    {"TagAcrossABlock", "\xDE\xAD\xBE\xEF", (64 << 10) - 1, false, false},
    {"AfterFrames", "\xDE\xAD\xBE\xEF", 200000, true, false},
    {"AfterFramesFrameSyncs", "\x12\xFF\xE0\x34", 200000, true, false},
    {"AfterFramesThenId3v1", "\xDE\xAD\xBE\xEF", 200000, true, true},
};

class JunkTest : public ::testing::TestWithParam<JunkCase> {};

TEST_P(JunkTest, TagsAndStreamReadAsWithout) {
  const JunkCase& c = GetParam();
  TempDir scratch;
  const std::string plain =
      make_tone(scratch, "plain.mp3", "-c:a libmp3lame -write_xing 0 -id3v2_version 0");
  std::string id3v1;
  if (c.id3v1) {
    id3v1 = "TAG" + std::string(125, '\0');
    id3v1.replace(33, 6, "Artist");
  }
  const std::string id3v2 = id3v23_tag({{"TIT2", "Title"}});
  write_file(plain, id3v2 + read_file(plain) + id3v1);
  std::string junk;
  while (junk.size() < c.bytes) junk += c.pattern;
  junk.resize(c.bytes);
  const std::string path = scratch.file("junk.mp3");
  const std::string audio = read_file(plain).substr(id3v2.size());
  write_file(path, c.after_frames
                       ? id3v2 + audio.substr(0, audio.size() - id3v1.size()) + junk + id3v1
                       : junk + id3v2 + audio);
  const Result expected = media_info(plain);
  const Result result = media_info(path);
  ASSERT_EQ(expected.code, 0);
  ASSERT_EQ(result.code, 0);
  EXPECT_EQ(text(result.info->szTitle), "Title");
  EXPECT_EQ(text(result.info->szArtist), c.id3v1 ? "Artist" : "");
  EXPECT_EQ(text(result.info->szAudioCodec), text(expected.info->szAudioCodec));
  EXPECT_EQ(result.info->fDuration, expected.info->fDuration);
  EXPECT_EQ(result.info->nAudioBitRate, expected.info->nAudioBitRate);
  EXPECT_EQ(result.info->nSampleRate, expected.info->nSampleRate);
  EXPECT_EQ(result.info->nChannels, expected.info->nChannels);
}

INSTANTIATE_TEST_SUITE_P(Files, JunkTest, ::testing::ValuesIn(kJunk), CaseName());

// An ID3v2.4 tag with the version 2.3 frame TYER, which writers still put there, and an ID3v1
// tag with another year: ID3v2 wins, as libavformat reads it.
TEST(Id3YearTest, Id3v2YearWinsOverId3v1) {
  TempDir scratch;
  const std::string path = make_tone(scratch, "year.mp3", "-c:a libmp3lame -id3v2_version 0");
  const std::string year = "\0"s + "2004";
  const std::string id3v2 = id3v2_tag(4, id3v2_frame(4, "TYER", year));
  std::string id3v1 = "TAG" + std::string(125, '\0');
  id3v1.replace(3, 5, "Title");
  id3v1.replace(93, 4, "1337");
  write_file(path, id3v2 + read_file(path) + id3v1);
  ASSERT_EQ(probe_tag(ffprobe(path), nullptr, {"date"}), "2004");
  const Result result = media_info(path);
  ASSERT_EQ(result.code, 0);
  EXPECT_EQ(result.info->nYear, 2004);
}

// ID3v2 genres by number: one of the ID3v1 list reads as its name, one past its end (Winamp's
// list stops at 191) as written, as libavformat reads it, not as nothing.
struct GenreCase {
  const char* name;
  const char* written;
  const char* genre;
};

class Id3GenreTest : public ::testing::TestWithParam<GenreCase> {};

TEST_P(Id3GenreTest, NumberReadsAsItsNameOrAsWritten) {
  TempDir scratch;
  const std::string path = make_tone(
      scratch, "genre.mp3",
      "-c:a libmp3lame -id3v2_version 3 -metadata genre="s + shell_quoted(GetParam().written));
  const Result result = media_info(path);
  ASSERT_EQ(result.code, 0);
  EXPECT_EQ(text(result.info->szGenre), GetParam().genre);
}

INSTANTIATE_TEST_SUITE_P(Numbers, Id3GenreTest,
                         ::testing::Values(GenreCase{"named", "17", "Rock"},
                                           GenreCase{"in_parentheses", "(8)", "Jazz"},
                                           GenreCase{"unnamed", "196", "196"},
                                           GenreCase{"text", "Chillwave", "Chillwave"}),
                         CaseName());

// The sample entry's 16.16 rate overflows above 65535 Hz and, for Opus, holds the input's rate;
// the codec's configuration (esds) or the codec itself (Opus decodes at 48 kHz) is the truth.
struct CodecRateCase {
  const char* name;
  const char* encoding;
  const char* entry;  // the sample entry's type
  uint32_t entry_rate;
  const char* extension;
  int sample_rate;
};

class CodecRateTest : public ::testing::TestWithParam<CodecRateCase> {};

TEST_P(CodecRateTest, CodecConfigurationWinsOverTheSampleEntry) {
  const CodecRateCase& c = GetParam();
  TempDir scratch;
  const std::string path = scratch.file("rate."s + c.extension);
  run("ffmpeg -v error -y -f lavfi -i sine=duration=1:sample_rate="s +
      std::to_string(c.sample_rate) + " " + c.encoding + " -f mp4 " + shell_quoted(path));
  std::string bytes = read_file(path);
  // Type, then reserved (6), data reference (2), reserved (8), channels, sample size,
  // pre-defined, reserved (2 each): the rate at byte 28 after the type's start.
  const size_t entry = bytes.find(c.entry);
  ASSERT_NE(entry, std::string::npos);
  const uint32_t fixed = c.entry_rate << 16;
  for (int i = 0; i < 4; ++i) bytes[entry + 28 + i] = static_cast<char>(fixed >> (24 - 8 * i));
  write_file(path, bytes);
  const Json::Value probe = ffprobe(path);
  const Json::Value* stream = first_stream(probe, "audio");
  ASSERT_NE(stream, nullptr);
  ASSERT_EQ(leading_number((*stream)["sample_rate"].asString()), c.sample_rate);
  const Result result = media_info(path);
  ASSERT_EQ(result.code, 0);
  EXPECT_EQ(result.info->nSampleRate, c.sample_rate);
}

INSTANTIATE_TEST_SUITE_P(
    Entries, CodecRateTest,
    ::testing::Values(CodecRateCase{"aac_96k_video", "-c:a aac", "mp4a", 48000, "mp4", 96000},
                      CodecRateCase{"aac_96k_audio", "-c:a aac", "mp4a", 48000, "m4a", 96000},
                      CodecRateCase{"fragmented_opus_video",
                                    "-c:a libopus -movflags +frag_keyframe+empty_moov", "Opus",
                                    16000, "mp4", 48000},
                      CodecRateCase{"fragmented_opus_audio",
                                    "-c:a libopus -movflags +frag_keyframe+empty_moov", "Opus",
                                    16000, "m4a", 48000}),
    CaseName());

// An audio stream whose headers state no rate (Matroska's, PCM or Opus in MP4): the muxer's
// statistics tag (BPS), PCM's sample format, or for a file of one stream its size over its length
// tell it, to the audio reader and to the video reader of an audio-only film.
struct StatedRateCase {
  const char* name;
  const char* extension;
  const char* encoding;
  double bit_rate;  // 0: the file's size over ffprobe's length
};

class UnstatedRateTest : public ::testing::TestWithParam<StatedRateCase> {};

TEST_P(UnstatedRateTest, RateIsKnown) {
  TempDir scratch;
  const std::string path = make_tone(scratch, "tone."s + GetParam().extension, GetParam().encoding);
  const Json::Value probe = ffprobe(path);
  const double expected =
      GetParam().bit_rate > 0 ? GetParam().bit_rate : number(probe["format"]["bit_rate"]);
  const Result result = media_info(path);
  ASSERT_EQ(result.code, 0);
  EXPECT_NEAR(result.info->nAudioBitRate, expected, expected * 0.01);
}

constexpr char kStatisticsTag[] = "-c:a libopus -metadata:s:a:0 BPS=96000";
constexpr double kPcmRate = 44100 * 2 * 16;

INSTANTIATE_TEST_SUITE_P(
    Streams, UnstatedRateTest,
    ::testing::Values(StatedRateCase{"statistics_tag", "mka", kStatisticsTag, 96000},
                      StatedRateCase{"pcm", "mka", "-c:a pcm_s16le", kPcmRate},
                      StatedRateCase{"one_stream", "mka", "-c:a libopus", 0},
                      StatedRateCase{"statistics_tag_mkv", "mkv", kStatisticsTag, 96000},
                      StatedRateCase{"pcm_mkv", "mkv", "-c:a pcm_s16le", kPcmRate},
                      StatedRateCase{"pcm_mov", "mov", "-c:a pcm_s16le", kPcmRate},
                      StatedRateCase{"one_stream_mkv", "mkv", "-c:a libopus", 0}),
    CaseName());

// A film of streams the video reader has no field for gives what its container tells.
struct UnknownStreamsCase {
  const char* name;
  const char* file;
  const char* encoding;
};

class UnknownStreamsTest : public ::testing::TestWithParam<UnknownStreamsCase> {};

TEST_P(UnknownStreamsTest, ContainerFiguresAreFilled) {
  TempDir scratch;
  scratch.write(
      "cues.srt",
      "1\n00:00:00,000 --> 00:00:02,500\nHello\n\n2\n00:00:03,000 --> 00:00:04,000\nBye\n");
  const std::string path = scratch.file(GetParam().file);
  run("cd " + shell_quoted(scratch.path()) + " && ffmpeg -v error -y " + GetParam().encoding + " " +
      shell_quoted(path));
  const Json::Value probe = ffprobe(path);
  ASSERT_EQ(first_stream(probe, "audio"), nullptr);
  ASSERT_EQ(first_stream(probe, "video"), nullptr);

  const Result result = media_info(path);
  ASSERT_EQ(result.code, 0) << strerror(result.error);
  EXPECT_EQ(text(result.info->szContainer), probe["format"]["format_name"].asString());
  const double duration = number(probe["format"]["duration"]);
  EXPECT_GT(duration, 1);
  EXPECT_NEAR(result.info->fDuration, duration, kDurationTolerance);
  const double rate = number(probe["format"]["bit_rate"]);
  EXPECT_NEAR(result.info->nTotalBitRate, rate, rate * 0.01);
  EXPECT_EQ(text(result.info->szAudioCodec), "");
  EXPECT_EQ(text(result.info->szVideoCodec), "");
}

INSTANTIATE_TEST_SUITE_P(
    Films, UnknownStreamsTest,
    ::testing::Values(UnknownStreamsCase{"subtitles_alone", "cues.mkv", "-i cues.srt -c:s srt"},
                      // Its stream type is one the demuxer does not know, as AC-4's and MPEG-H's
                      // are: a stream of data.
                      UnknownStreamsCase{"audio_of_unknown_stream_type", "flac.ts",
                                         "-f lavfi -i sine=duration=2 -c:a flac -f mpegts"}),
    CaseName());

}  // namespace

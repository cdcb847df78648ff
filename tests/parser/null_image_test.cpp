// The branch where exiv2's open call yields no image object, reached through the open double.

#include <gtest/gtest.h>

#include <cerrno>

#include "exiv2_open_double.h"
#include "host_doubles.h"
#include "plugin_harness.h"
#include "test_files.h"

namespace daxi_test {
namespace {

class OpenTest : public PluginTest {
 protected:
  void SetUp() override {
    PluginTest::SetUp();
    open_double() = OpenDouble();
    record_photo_ = dir_.file("record.jpg");
    make_jpeg(record_photo_, {"set Exif.Image.ImageDescription Ascii W", "set Xmp.xmp.Rating 2"});
    set_text(doubles().record.szPath, record_photo_);
    set_text(doubles().record.szDescription, "D");
    doubles().time_accepts = true;
    doubles().time_value = 99;
    answer_as(Kind::kPhoto);
  }

  TempDir dir_;
  std::string record_photo_;
};

TEST_F(OpenTest, TheDoubleHandsOnToExiv2) {
  Json::Value out;
  EXPECT_EQ(get_meta(out, "argument.jpg"), 1);
  EXPECT_EQ(open_double().paths_opened, std::vector<std::string>{record_photo_});
  // exiv2 runs under the media library's one lock, which its photo reader takes too.
  EXPECT_EQ(open_double().exiv2_lock_held, std::vector<bool>{true});
  EXPECT_EQ(doubles().exiv2_locks, 1);
  EXPECT_EQ(doubles().exiv2_unlocks, 1);
  EXPECT_EQ(out["DAXIMDDescription"], Json::Value("D W"));
  EXPECT_EQ(out["DAXIMDStarRating"], Json::Value("2"));
  EXPECT_TRUE(doubles().log.empty());
}

class NoImageTest : public OpenTest, public testing::WithParamInterface<int> {};

TEST_P(NoImageTest, LogsTheRecordsPathAndStillSucceeds) {
  open_double().yields_no_image = true;
  doubles().fetch_errno = GetParam();
  errno = 0;  // making the JPEG may have left it set
  Json::Value out;
  EXPECT_EQ(get_meta(out, "argument.jpg"), 1);
  EXPECT_EQ(errno, 0);
  ASSERT_EQ(doubles().log.size(), 1u);
  expect_error_line(doubles().log[0], "Open exif failed", record_photo_, GetParam());
  EXPECT_EQ(doubles().exiv2_unlocks, doubles().exiv2_locks);

  // The record's attributes, the parsed time, and nothing from the tags.
  EXPECT_EQ(out["DAXIMDDescription"], Json::Value("D"));
  EXPECT_EQ(out["DAXIMDContentCreationDate"], Json::Value(Json::Int64{99}));
  EXPECT_FALSE(out.isMember("DAXIMDStarRating"));
  EXPECT_EQ(out.size(), 12u);
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutErrno, NoImageTest, testing::Values(0, ENOENT, EACCES));

}  // namespace
}  // namespace daxi_test

// The attribute keys and the tag-pattern table, straight from their headers.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "attribute_keys.h"
#include "tag_patterns.h"

namespace daxi {
namespace {

// Copies the text behind each pointer in kAttributeKeys, in list order, so front() and back() of
// the result stand for the list's first and last entries. Tests that use it compare by content;
// KeepTheirDefinitionOrder compares the pointers themselves.
std::vector<std::string> key_texts() {
  std::vector<std::string> texts;
  for (const std::string* key : kAttributeKeys) texts.push_back(*key);
  return texts;
}

TEST(AttributeKeys, AreOneHundredThirtyEightDistinctTexts) {
  const std::vector<std::string> texts = key_texts();
  // The set drops repeats, so two keys with the same text bring the count below 138. It does not
  // count the entries: 139 entries with one repeated would pass here and fail on std::size in the
  // next test.
  EXPECT_EQ(std::set<std::string>(texts.begin(), texts.end()).size(), 138u);
  EXPECT_EQ(texts.front(), "DAXIMDAttributeChangeDate");
  EXPECT_EQ(texts.back(), "DAXIMDManager");
}

// The list's groups (general, image, audio and video, audio, file system) keep their places, and
// the list holds the named constants themselves.
TEST(AttributeKeys, KeepTheirDefinitionOrder) {
  EXPECT_EQ(std::size(kAttributeKeys), 138u);
  // Most anchors sit on both sides of a group boundary, such as 78 and 79 or 104 and 105. A key
  // added to or dropped from a group shifts the anchors after it: one more image key would move
  // DAXIMDWhiteBalance from 78 to 79.
  const std::pair<size_t, const std::string*> anchors[] = {
      {0, &DAXIMDAttributeChangeDate}, {48, &DAXIMDTitle},
      {50, &DAXIMDWhereFroms},         {51, &DAXIMDAcquisitionMake},
      {78, &DAXIMDWhiteBalance},       {79, &DAXIMDAudioBitRate},
      {85, &DAXIMDVideoBitRate},       {86, &DAXIMDAppleLoopDescriptors},
      {104, &DAXIMDTimeSignature},     {105, &DAXIMDFSContentChangeDate},
      {116, &DAXIMD_UserTags},         {137, &DAXIMDManager},
  };
  // This compares addresses, so another string with the same text would not do. The key's text is
  // printed because a bare pointer says nothing in a failure.
  for (const auto& [index, key] : anchors) EXPECT_EQ(kAttributeKeys[index], key) << *key;
}

TEST(AttributeKeys, OddOnesHoldTheirExactBytes) {
  const std::vector<std::string> texts = key_texts();
  for (const char* odd :
       {"DAXIStateOrProvince", "DAXIMDRecodingDate", "_DAXIMDUserTags", "_DAXIMDFinderLabel",
        "_DAXIMDGroupId", "DAXIMDEXIFVersion", "DAXIMDISOSpeed", "DAXIMDFNumber",
        "DAXIMDOwnerGroupID", "DAXIMDResolutionHeightDPI", "DAXIMDRecordingYear"}) {
    EXPECT_NE(std::find(texts.begin(), texts.end(), odd), texts.end()) << odd;
  }
  // The loop above shows that the texts are in the list; these lines tie each text to its
  // constant, whose C++ name can differ from it, as DAXIMD_UserTags does from "_DAXIMDUserTags".
  EXPECT_EQ(DAXIStateOrProvince, "DAXIStateOrProvince");
  EXPECT_EQ(DAXIMDRecodingDate, "DAXIMDRecodingDate");
  EXPECT_EQ(DAXIMD_UserTags, "_DAXIMDUserTags");
  EXPECT_EQ(DAXIMD_FinderLabel, "_DAXIMDFinderLabel");
  EXPECT_EQ(DAXIMD_GroupId, "_DAXIMDGroupId");
  // Only those three start with an underscore, only one lacks the "MD".
  EXPECT_EQ(
      std::count_if(texts.begin(), texts.end(), [](const std::string& t) { return t[0] == '_'; }),
      3);
  // The search accepts "DAXIMD" at any position, so the three texts with a leading underscore
  // still count as having it, and DAXIStateOrProvince is the one left over.
  EXPECT_EQ(
      std::count_if(texts.begin(), texts.end(),
                    [](const std::string& t) { return t.find("DAXIMD") == std::string::npos; }),
      1);
}

// Each doubled backslash is a single one in the string, so the regex reads literal square brackets
// around one or more digits. The dots are not escaped and match any character.
const char kRegionPattern[] = "Xmp.MP.RegionInfo/MPRI:Regions\\[\\d+\\]/MPReg:PersonDisplayName";

// The keys it holds are copies made when it was built, so they are empty unless the keys were
// constructed before it.
TEST(TagPatterns, WalkInByteOrderOfTheirTexts) {
  // Upper case sorts before lower case in byte order, which puts "Xmp.MP" ahead of "Xmp.dc" and
  // "Xmp.dc.Identifier" ahead of "Xmp.dc.subject". Four patterns lead to DAXIMDDescription, so an
  // attribute may repeat while a pattern may not.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"Exif.Image.ImageDescription", "DAXIMDDescription"},
      {"Iptc.Application2.Caption", "DAXIMDDescription"},
      {"Iptc.Application2.Keywords", "DAXIMDDescription"},
      {kRegionPattern, "DAXIMDPeopleDisplayName"},
      {"Xmp.dc.Identifier", "DAXIMDIdentifier"},
      {"Xmp.dc.subject", "DAXIMDDescription"},
      {"Xmp.photoshop.headline", "DAXIMDHeadline"},
      {"Xmp.xmp.CreatorTool", "DAXIMDCreator"},
      {"Xmp.xmp.Label", "DAXIMDFSLabel"},
      {"Xmp.xmp.Publisher", "DAXIMDPublishers"},
      {"Xmp.xmp.Rating", "DAXIMDStarRating"},
  };
  std::vector<std::pair<std::string, std::string>> walked;
  for (const auto& [pattern, key] : kTagPatterns) {
    walked.emplace_back(pattern.str(), key);
    // The pattern's text does not show its flags. A case-insensitive flag would leave the walk
    // unchanged but let "Xmp.dc.Subject" match, which the cases below forbid.
    EXPECT_EQ(pattern.flags(), boost::regex_constants::normal) << pattern.str();
  }
  EXPECT_EQ(walked, expected);
}

TEST(TagPatterns, RegionPatternHasThreeEscapes) {
  const std::string region = kRegionPattern;
  // The size is that of the string after C++ has resolved the escapes, with one backslash each
  // before the opening bracket, the d and the closing bracket. Doubling them by mistake would give
  // 64.
  EXPECT_EQ(region.size(), 61u);
  EXPECT_EQ(std::count(region.begin(), region.end(), '\\'), 3);
}

// The attribute keys whose pattern matches the whole tag key; with `filtered`, as the harvest
// asks: the regex only for keys that begin as the pattern does.
std::vector<std::string> matches(const std::string& tag_key, bool filtered = false) {
  std::vector<std::string> keys;
  for (const auto& [pattern, key] : kTagPatterns) {
    if (filtered && !may_match(key_start(pattern.str()), tag_key)) continue;
    // regex_match must consume the whole tag key, which is why "xXmp.xmp.Rating" gives nothing.
    // The loop goes on after a hit, so a key matched by two patterns returns two attributes and
    // fails the test.
    if (boost::regex_match(tag_key, pattern)) keys.push_back(key);
  }
  return keys;
}

struct MatchCase {
  const char* tag_key;
  const char* attribute;  // "" when nothing matches
};

class TagKeyMatchTest : public testing::TestWithParam<MatchCase> {};

TEST_P(TagKeyMatchTest, MatchesTheWholeKeyOrNothing) {
  // An empty attribute has to become an empty list; a list holding one empty string would never
  // equal the result for a key without a match.
  const std::vector<std::string> expected = *GetParam().attribute == '\0'
                                                ? std::vector<std::string>{}
                                                : std::vector<std::string>{GetParam().attribute};
  EXPECT_EQ(matches(GetParam().tag_key), expected);
  // The second pass puts may_match in front of the regex. The same result shows that the filter
  // drops no key the regex accepts.
  EXPECT_EQ(matches(GetParam().tag_key, true), expected);
}

// "Xmp_dc-subject" and "XmpXdcXsubject" match because of the unescaped dots. "Regions[]" fails
// because at least one digit is required, and "Regions[1a]" because only digits may stand between
// the brackets.
INSTANTIATE_TEST_SUITE_P(
    Keys, TagKeyMatchTest,
    testing::Values(
        MatchCase{"Xmp.dc.subject", "DAXIMDDescription"}, MatchCase{"Xmp.dc.subjects", ""},
        MatchCase{"Xmp.dc.subjec", ""}, MatchCase{"Xmp.dc.Subject", ""},
        MatchCase{"Xmp_dc-subject", "DAXIMDDescription"},
        MatchCase{"XmpXdcXsubject", "DAXIMDDescription"},
        MatchCase{"Exif.Image.ImageDescription", "DAXIMDDescription"},
        MatchCase{"Iptc.Application2.Caption", "DAXIMDDescription"},
        MatchCase{"Iptc.Application2.Keywords", "DAXIMDDescription"},
        MatchCase{"Iptc.Application2.Keyword", ""},
        MatchCase{"Xmp.dc.Identifier", "DAXIMDIdentifier"}, MatchCase{"Xmp.dc.identifier", ""},
        MatchCase{"Xmp.photoshop.headline", "DAXIMDHeadline"},
        MatchCase{"Xmp.photoshop.Headline", ""}, MatchCase{"Xmp.xmp.Rating", "DAXIMDStarRating"},
        MatchCase{"Xmp.xmp.RatingPercent", ""}, MatchCase{"xXmp.xmp.Rating", ""},
        MatchCase{"Xmp.xmp.CreatorTool", "DAXIMDCreator"},
        MatchCase{"Xmp.xmp.Label", "DAXIMDFSLabel"},
        MatchCase{"Xmp.xmp.Publisher", "DAXIMDPublishers"},
        MatchCase{"Xmp.MP.RegionInfo/MPRI:Regions[1]/MPReg:PersonDisplayName",
                  "DAXIMDPeopleDisplayName"},
        MatchCase{"Xmp.MP.RegionInfo/MPRI:Regions[1024]/MPReg:PersonDisplayName",
                  "DAXIMDPeopleDisplayName"},
        MatchCase{"Xmp.MP.RegionInfo/MPRI:Regions[]/MPReg:PersonDisplayName", ""},
        MatchCase{"Xmp.MP.RegionInfo/MPRI:Regions[x]/MPReg:PersonDisplayName", ""},
        MatchCase{"Xmp.MP.RegionInfo/MPRI:Regions[1a]/MPReg:PersonDisplayName", ""},
        MatchCase{"Xmp.MP.RegionInfo/MPRI:Regions[1]/MPReg:PersonDisplayNames", ""},
        MatchCase{"Xmp.MP.RegionInfo/MPRI:Regions1/MPReg:PersonDisplayName", ""},
        MatchCase{"Xmp.MP.RegionInfo/MPRI:Regions", ""}, MatchCase{"Xmp.MP.RegionInfo", ""},
        MatchCase{"", ""}));

// The fields start and whole are what key_start should return for the pattern; may_match is the
// filter's expected answer for key. In the rows, whole is true just where the start spans the
// complete pattern.
struct StartCase {
  const char* pattern;
  const char* start;
  bool whole;
  const char* key;
  bool may_match;
};

class KeyStartTest : public testing::TestWithParam<StartCase> {};

// A key the start rules out is one the regex would refuse.
TEST_P(KeyStartTest, RulesOutOnlyKeysTheRegexRefuses) {
  const StartCase& c = GetParam();
  const KeyStart start = key_start(c.pattern);
  EXPECT_EQ(start.text, c.start);
  EXPECT_EQ(start.whole, c.whole);
  EXPECT_EQ(may_match(start, c.key), c.may_match);
  // This checks the table's own value, so a row that wrongly expects a matching key to be ruled
  // out fails even if the filter agrees with it. The reverse is not demanded: the filter may let
  // through a key the regex then refuses.
  if (boost::regex_match(std::string(c.key), boost::regex(c.pattern))) {
    EXPECT_TRUE(c.may_match);
  }
}

// A quantifier also takes back the character before it: "ab*c" starts with just "a", since "ac"
// matches without a b. An alternative leaves no start, as "x" matches "abc|x". A dot stays in the
// start but stands for any character, so "a." admits "ax1" and rules out "a", which is too short.
INSTANTIATE_TEST_SUITE_P(
    Patterns, KeyStartTest,
    testing::Values(
        StartCase{"Xmp.dc.subject", "Xmp.dc.subject", true, "Xmp-dc-subject", true},
        StartCase{"Xmp.dc.subject", "Xmp.dc.subject", true, "Xmp.dc.subjects", false},
        StartCase{"Xmp.dc.subject", "Xmp.dc.subject", true, "Xmp.dc.subjec", false},
        StartCase{"ab*c", "a", false, "ac", true}, StartCase{"ab?c", "a", false, "ac", true},
        StartCase{"ab+c", "a", false, "abbc", true}, StartCase{"ab{0,2}c", "a", false, "ac", true},
        StartCase{"a.\\d+", "a.", false, "ax1", true}, StartCase{"a.\\d+", "a.", false, "a", false},
        StartCase{"ab[0-9]", "ab", false, "ab1", true},
        StartCase{"ab(c)", "ab", false, "abc", true}, StartCase{"abc|x", "", false, "x", true},
        StartCase{"^abc$", "", false, "abc", true}, StartCase{"b*", "", false, "", true}));

}  // namespace
}  // namespace daxi

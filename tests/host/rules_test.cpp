#include "rules/rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_files.h"

namespace daxi::host {
namespace {

struct MatchCase {
  const char* pattern;
  const char* below_root;
  bool folder;
  bool matches;
};

// One rule against one path below the root /share.
TEST(RuleMatches, AsGitignoreReadsIt) {
  const MatchCase cases[] = {
      // No slash: the last name alone, at any depth.
      {"*.part", "a.part", false, true},
      {"*.part", "deep/down/a.part", false, true},
      {"*.part", "a.part.jpg", false, false},
      {"*.part", "a.part/b.jpg", false, false},  // the folder is the walk's to decide
      {"@eaDir", "x/@eaDir", true, true},
      // A trailing slash: folders only.
      {"@eaDir/", "x/@eaDir", true, true},
      {"@eaDir/", "x/@eaDir", false, false},
      // A slash inside: the path from the root.
      {"photo/private/", "photo/private", true, true},
      {"photo/private/", "other/photo/private", true, false},
      {"/photo/private/", "photo/private", true, true},
      // A leading slash also reads as the whole path, as people write it.
      {"/share/photo/private/", "photo/private", true, true},
      {"/photo/", "x/photo", true, false},
      // `*` and `?` stay within a name; `**` crosses folders.
      {"a/*.jpg", "a/b.jpg", false, true},
      {"a/*.jpg", "a/b/c.jpg", false, false},
      {"a/?.jpg", "a/b.jpg", false, true},
      {"a/?.jpg", "a/bb.jpg", false, false},
      {"**/cache/**", "cache/x.jpg", false, true},
      {"**/cache/**", "a/b/cache/c/x.jpg", false, true},
      {"**/cache/**", "a/cache", true, false},  // what lies inside, not the folder itself
      {"a/**/b.jpg", "a/b.jpg", false, true},
      {"a/**/b.jpg", "a/x/y/b.jpg", false, true},
      // Classes, ranges, negation, escapes.
      {"[Tt]humbs.db", "Thumbs.db", false, true},
      {"[Tt]humbs.db", "thumbs.db", false, true},
      {"IMG_[0-9][0-9].jpg", "IMG_42.jpg", false, true},
      {"IMG_[!0-9]*.jpg", "IMG_42.jpg", false, false},
      {"IMG_[!0-9]*.jpg", "IMG_x.jpg", false, true},
      {"\\*.jpg", "*.jpg", false, true},
      {"\\*.jpg", "a.jpg", false, false},
      {"[abc", "[abc", false, true},  // no closing bracket: itself
      {".Trash-*/", ".Trash-1000", true, true},
      {"$RECYCLE.BIN/", "$RECYCLE.BIN", true, true},
      {"._*", "._IMG_1234.JPG", false, true},
      {"._*", "IMG_1234.JPG", false, false},
  };
  for (const MatchCase& c : cases) {
    const std::string absolute = std::string("/share/") + c.below_root;
    EXPECT_EQ(rule_matches(c.pattern, c.below_root, absolute, c.folder), c.matches)
        << c.pattern << " against " << c.below_root << (c.folder ? "/" : "");
  }
}

// A hostile name and pattern end in time: a star backtracks to the last one only.
TEST(RuleMatches, LongNamesTakeLinearTime) {
  const std::string name(100000, 'a');
  EXPECT_FALSE(rule_matches("*a*a*a*a*a*a*a*a*a*a*b", name, "/r/" + name, false));
  std::string deep;
  for (int i = 0; i < 200; ++i) deep += "d/";
  EXPECT_FALSE(rule_matches("**/**/**/**/x/**/y", deep + "z", "/r/" + deep + "z", false));
}

// The walk's decision, which tells names, suffixes and prefixes apart before it globs, agrees
// with the glob on each.
TEST(PathRules, DecideAgreesWithTheGlob) {
  const char* const patterns[] = {
      "*.part", "._*", ".*", "@eaDir/",      "Thumbs.db",      "*~",
      "*",      "a*b", "x?", "[Tt]humbs.db", "photo/private/", "\\*.jpg"};
  const char* const names[] = {
      "a.part", ".part",         "part",      "._",          "._x.jpg",   "._", ".",    "..x",
      "@eaDir", "Thumbs.db",     "thumbs.db", "a~",          "~",         "ab", "axxb", "x1",
      "x",      "photo/private", "*.jpg",     "deep/a.part", "a.part.jpg"};
  for (const char* pattern : patterns) {
    const PathRules rules(false, true, {{pattern, false, "test"}});
    for (const char* name : names) {
      for (const bool folder : {false, true}) {
        const std::string absolute = std::string("/share/") + name;
        EXPECT_EQ(rules.decide(name, absolute, folder).excluded,
                  rule_matches(pattern, name, absolute, folder))
            << pattern << " against " << name << (folder ? "/" : "");
      }
    }
  }
}

struct OrderCase {
  const char* name;
  std::vector<PathRule> rules;
  const char* below_root;
  bool folder;
  bool excluded;
  const char* pattern;  // the rule that decides
};

// The last rule that matches wins, and the built-in list and hidden names come first, so that a
// user's rule overrides them.
TEST(PathRules, LastMatchingRuleWins) {
  const OrderCase cases[] = {
      {"nothing matches", {}, "a.jpg", false, false, ""},
      {"excluded", {{"*.jpg", false, "--exclude"}}, "a.jpg", false, true, "*.jpg"},
      {"included after",
       {{"*.jpg", false, "--exclude"}, {"keep*.jpg", true, "--include"}},
       "keep1.jpg",
       false,
       false,
       "keep*.jpg"},
      {"excluded again after",
       {{"keep*.jpg", true, "--include"}, {"*.jpg", false, "--exclude"}},
       "keep1.jpg",
       false,
       true,
       "*.jpg"},
      {"built-in list", {}, "share/@eaDir", true, true, "@eaDir/"},
      {"built-in list overridden",
       {{"@eaDir/", true, "--include"}},
       "@eaDir",
       true,
       false,
       "@eaDir/"},
      {"hidden", {}, ".photos", true, true, ".*"},
      {"hidden overridden", {{".photos/", true, "--include"}}, ".photos", true, false, ".photos/"},
      {"partial download", {}, "film.mkv.part", false, true, "*.part"},
  };
  for (const OrderCase& c : cases) {
    const PathRules rules(true, false, c.rules);
    const Verdict verdict =
        rules.decide(c.below_root, std::string("/share/") + c.below_root, c.folder);
    EXPECT_EQ(verdict.excluded, c.excluded) << c.name;
    EXPECT_EQ(verdict.pattern, c.pattern) << c.name;
  }
}

TEST(PathRules, DefaultsAndHiddenCanBeTurnedOff) {
  EXPECT_TRUE(PathRules(true, true, {}).decide("@eaDir", "/r/@eaDir", true).excluded);
  EXPECT_FALSE(PathRules(false, true, {}).decide("@eaDir", "/r/@eaDir", true).excluded);
  EXPECT_TRUE(PathRules(false, false, {}).decide(".x.jpg", "/r/.x.jpg", false).excluded);
  EXPECT_FALSE(PathRules(false, true, {}).decide(".x.jpg", "/r/.x.jpg", false).excluded);
  EXPECT_NE(PathRules(true, false, {}).fingerprint(), PathRules(false, false, {}).fingerprint());
}

// --explain's half: the first folder on the way that is excluded, by a rule or a marker file in
// it, decides for everything below.
TEST(PathRules, ExplainNamesTheRuleOrMarkerAbove) {
  TempDir dir;
  const std::string root = dir.file("share");
  dir.write("share/music/a.mp3");
  dir.write("share/@eaDir/a.jpg/SYNOPHOTO_THUMB_M.jpg");
  dir.write("share/phone/.nomedia", "");
  dir.write("share/phone/ringtones/r.mp3");
  dir.write("share/kept/k.jpg");
  const PathRules rules(true, false, {{"kept/", false, "--exclude"}, {"kept/k.jpg", true, "x"}});

  EXPECT_FALSE(rules.explain(root, root + "/music/a.mp3", false).excluded);
  EXPECT_FALSE(rules.explain(root, root, true).excluded);

  const Verdict thumb = rules.explain(root, root + "/@eaDir/a.jpg/SYNOPHOTO_THUMB_M.jpg", false);
  EXPECT_TRUE(thumb.excluded);
  EXPECT_EQ(thumb.pattern, "@eaDir/");
  EXPECT_EQ(thumb.where, root + "/@eaDir");

  const Verdict ringtone = rules.explain(root, root + "/phone/ringtones/r.mp3", false);
  EXPECT_TRUE(ringtone.excluded);
  EXPECT_EQ(ringtone.pattern, ".nomedia");
  EXPECT_EQ(ringtone.origin, "marker file " + root + "/phone/.nomedia");
  EXPECT_EQ(ringtone.where, root + "/phone");
  EXPECT_TRUE(rules.explain(root, root + "/phone", true).excluded);

  // A folder excluded is not walked, so a later rule cannot take a file in it back.
  const Verdict kept = rules.explain(root, root + "/kept/k.jpg", false);
  EXPECT_TRUE(kept.excluded);
  EXPECT_EQ(kept.pattern, "kept/");
}

}  // namespace
}  // namespace daxi::host

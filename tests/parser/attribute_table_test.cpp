// The host's attribute table against what the plug-in writes: the mapping rows the plug-in's
// tests hold (record field and exact JSON type, from its contract) and the tag-pattern table. The
// plug-in does not read the table, so each disagreement here is one a user would see.
#include "attribute_table.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "expected_attributes.h"
#include "tag_patterns.h"

namespace daxi_test {
namespace {

struct KindCase {
  Kind kind;
  unsigned bit;
};

const KindCase kKinds[] = {{Kind::kMusic, daxi::kAudioKind},
                           {Kind::kPlaylist, daxi::kPlaylistKind},
                           {Kind::kPhoto, daxi::kPhotoKind},
                           {Kind::kVideo, daxi::kVideoKind},
                           {Kind::kNone, daxi::kNoKind}};

const daxi::AttributeInfo* row_of(const std::string& key) {
  for (const daxi::AttributeInfo& row : daxi::kAttributeTable) {
    if (row.key == key) return &row;
  }
  return nullptr;
}

daxi::JsonType table_type(Json::ValueType type) {
  switch (type) {
    case Json::intValue:
    case Json::uintValue:
      return daxi::JsonType::kInteger;
    case Json::realValue:
      return daxi::JsonType::kNumber;
    default:
      return daxi::JsonType::kString;
  }
}

// What the table lists for a kind is what the plug-in writes for it: the record's mapping, the
// time the photo mapping parses, and for photos the attributes the tag patterns feed.
TEST(AttributeTable, ListsForEachKindWhatThePluginWrites) {
  for (const KindCase& c : kKinds) {
    std::set<std::string> written;
    for (const ExpectedAttribute& mapped : expected_attributes(c.kind)) {
      written.insert(mapped.key);
      const daxi::AttributeInfo* row = row_of(mapped.key);
      ASSERT_NE(row, nullptr) << mapped.key;
      EXPECT_EQ(row->type, table_type(mapped.type)) << mapped.key;
    }
    if (c.kind == Kind::kPhoto) {
      written.insert(daxi::DAXIMDContentCreationDate);
      for (const auto& [pattern, key] : daxi::kTagPatterns) written.insert(key);
    }
    std::set<std::string> listed;
    for (const daxi::AttributeInfo& row : daxi::kAttributeTable) {
      if ((row.kinds & c.bit) != 0) listed.insert(row.key);
    }
    EXPECT_EQ(listed, written) << daxi::kinds_text(c.bit);
  }
}

// The attribute a tag feeds is a text, since the plug-in writes a tag's value as one, and its
// row names the tag among its sources (a pattern's run of digits as [N]).
TEST(AttributeTable, NamesEveryTagThatFeedsAnAttribute) {
  for (const auto& [pattern, key] : daxi::kTagPatterns) {
    const daxi::AttributeInfo* row = row_of(key);
    ASSERT_NE(row, nullptr) << key;
    std::string tag = pattern.str();
    const std::string digits = "\\[\\d+\\]";
    if (tag.find(digits) != std::string::npos) tag.replace(tag.find(digits), digits.size(), "[N]");
    EXPECT_NE(std::string(row->source).find(tag), std::string::npos) << key << ": " << tag;
    EXPECT_EQ(row->type, daxi::JsonType::kString) << key;
  }
}

// Each view's columns and the full-text columns take the places 1, 2, ... once each, under
// names of their own, and a view shows only attributes its kind gets.
TEST(AttributeTable, PlacesItsIndexColumnsOnceEach) {
  for (const KindCase& c : kKinds) {
    std::set<int> places;
    std::set<std::string> names;
    for (const daxi::AttributeInfo& row : daxi::kAttributeTable) {
      for (const daxi::ViewColumn& column : row.views) {
        if (column.kind != c.bit) continue;
        EXPECT_GE(column.place, 1) << row.key;
        EXPECT_NE(row.kinds & c.bit, 0u) << row.key;
        EXPECT_TRUE(places.insert(column.place).second) << row.key << " at " << column.place;
        EXPECT_TRUE(names.insert(column.name).second) << row.key << " as " << column.name;
      }
      EXPECT_TRUE((row.detail & ~row.kinds) == 0) << row.key << " shown for a kind without it";
    }
    if (!places.empty()) {
      EXPECT_EQ(*places.rbegin(), static_cast<int>(places.size()));
    }
  }
  std::set<int> places;
  std::set<std::string> names = {"path"};
  for (const daxi::AttributeInfo& row : daxi::kAttributeTable) {
    if (row.search.place == 0) continue;
    EXPECT_EQ(row.type, daxi::JsonType::kString) << row.key;
    EXPECT_TRUE(places.insert(row.search.place).second) << row.key;
    EXPECT_TRUE(names.insert(row.search.name).second) << row.key;
  }
  ASSERT_FALSE(places.empty());
  EXPECT_EQ(*places.rbegin(), static_cast<int>(places.size()));
}

}  // namespace
}  // namespace daxi_test

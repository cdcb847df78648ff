// What the plug-in writes from the media-info record for each kind of file: one row per attribute,
// with the record field it comes from and its JSON type. The tests of the mappings, of GetMeta's
// outcomes and of the tag harvest all read these rows.
#pragma once

#include <json/value.h>

#include <functional>
#include <string>
#include <vector>

#include "daxi_media_index.h"
#include "host_doubles.h"

namespace daxi_test {

struct ExpectedAttribute {
  const char* key;
  std::function<Json::Value(const __tag_DAXI_MEDIA_INFO&)> field;  // its value from a record
  Json::ValueType type;
};

// The rows of a kind; kNone gives the three that precede the kind test, and so every file gets.
// A photo's DAXIMDContentCreationDate is not among them: the time parser gives it, not a field.
const std::vector<ExpectedAttribute>& expected_attributes(Kind kind);

std::vector<std::string> expected_keys(Kind kind);

// The object those rows give for the record; throws when a row's field gives another JSON type
// than the row says.
Json::Value expected_object(Kind kind, const __tag_DAXI_MEDIA_INFO& record);

}  // namespace daxi_test

// The search page's files, served as they are from serve/page/.
#pragma once

namespace daxi::host {

extern const char kPageHtml[];
extern const char kPageCss[];
extern const char kPageJs[];

}  // namespace daxi::host

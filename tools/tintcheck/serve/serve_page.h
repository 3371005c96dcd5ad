// The page of `tintcheck serve`: one self-contained HTML document, its script and style inline,
// nothing fetched from elsewhere, so that it works on a network without internet.
#pragma once

#include <string>

namespace tintcheck::tool {

// The page, with `nonce` on its script and style: the only ones that its security policy runs.
std::string ServePage(const std::string& nonce);

}  // namespace tintcheck::tool

#pragma once
// Base64 (RFC 4648 section 4): the standard alphabet with "=" padding.

#include <string>
#include <string_view>

namespace inkfold::url {

// True when `text` is base64 by RFC 4648 section 4 read strictly: only
// alphabet characters, length a multiple of four, padding only at the end
// (section 3.2), no line breaks or other characters (section 3.3). Bits
// left over beside the padding need not be zero (section 3.5 leaves that to
// the decoder). The empty text is valid.
bool IsBase64(std::string_view text);

// Decodes `text` into `out` (replacing its content); false, with `out`
// unspecified, when IsBase64(text) is false.
bool DecodeBase64(std::string_view text, std::string& out);

}  // namespace inkfold::url

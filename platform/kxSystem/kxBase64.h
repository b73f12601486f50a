#pragma once
// Base64 (RFC 4648) encoding and decoding with the standard and the URL-safe alphabets.
//
// The character set decides the alphabet and whether the encoder pads with '=':
//   0 Standard            A-Z a-z 0-9 + /   padded
//   1 StandardUnpadded    A-Z a-z 0-9 + /   no padding
//   2 UrlSafe             A-Z a-z 0-9 - _   padded
//   3 UrlSafeUnpadded     A-Z a-z 0-9 - _   no padding (source-model identifiers)
// The decoder accepts the text with or without its padding whatever the set, and refuses characters
// outside the set's alphabet (whitespace included), a lone trailing character, padding that does not
// complete the last group, and anything after the padding. Unused low bits of the last group are
// ignored.

#include <cstddef>
#include <string>
#include <vector>

namespace kx {

enum class Base64CharSet : int {
    Standard = 0,
    StandardUnpadded = 1,
    UrlSafe = 2,
    UrlSafeUnpadded = 3,
};

// Replaces out with the bytes that text[0, length) encodes. False on a bad character or bad padding
// (out is then empty). text may be null when length is 0.
bool base64Decode(const char* text, size_t length, std::vector<unsigned char>& out,
                  Base64CharSet charSet = Base64CharSet::Standard);
bool base64Decode(const std::string& text, std::vector<unsigned char>& out,
                  Base64CharSet charSet = Base64CharSet::Standard);

// The base64 text of data[0, length); data may be null when length is 0.
std::string base64Encode(const void* data, size_t length, Base64CharSet charSet = Base64CharSet::Standard);
std::string base64Encode(const std::vector<unsigned char>& data,
                         Base64CharSet charSet = Base64CharSet::Standard);

}  // namespace kx

#pragma once
// Converts a zero-terminated multi-byte text (UTF-8 on this system; the code page is
// accepted for the callers' sake) into UTF-16 with its terminating zero.

#include <cstddef>
#include <cstdint>

// Null for a null destination or source, or when the text with its zero does not fit
// the capacity (in characters) or is not valid UTF-8; the destination is an empty text
// then (when it has room for one). Otherwise the destination.
char16_t* MultiByteToWideString(char16_t* destination, const char* source, std::size_t capacity, uint32_t codePage);

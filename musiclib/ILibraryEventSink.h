#pragma once
// Progress notifications of the library's background jobs. The library database object
// implements it; its life is the object's life, so Release never frees anything.

#include "platform/com/Unknown.h"

#include <cstdint>

struct ILibraryEventSink : platform::IUnknown {
  static constexpr platform::IID kIid{
      0xA2C74306, 0x2A6E, 0x407E, {0x83, 0x37, 0x44, 0x87, 0xC9, 0x0B, 0xBF, 0x20}};
  // Posts the code to the window of the last job request.
  [[nodiscard]] virtual HRESULT OnLibraryEvent(uint16_t code) noexcept = 0;

protected:
  ~ILibraryEventSink() = default;
};

// What the runtime's files share.
#ifndef PLATFORM_DDRAW_RUNTIME_H
#define PLATFORM_DDRAW_RUNTIME_H

#include "platform/ddraw/DDrawApi.h"

namespace ddraw {

// Asked of an interface pointer, answers with the runtime's own object behind it (counted), so
// that a surface or clipper made by someone else is refused instead of mistaken for ours.
constexpr IID IID_RuntimeObject = {
    0x5D1E2B7C, 0x41A0, 0x4C8E, {0x9B, 0x52, 0x7A, 0x31, 0x0C, 0xE4, 0x96, 0x2F}};

}  // namespace ddraw

#endif

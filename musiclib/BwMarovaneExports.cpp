// The two exports of the library module.
#include "musiclib/BwClipboardFormats.h"
#include "musiclib/CBwMarovane.h"

namespace {
// Registered when the module is loaded.
[[maybe_unused]] const auto& g_clipboardFormats = BwClipboardFormats();
} // namespace

extern "C" {

__attribute__((visibility("default"))) IBwMarovane* CreateBWMVInstance() {
  try {
    return CBwMarovane::Create().release();
  } catch (...) {
    return nullptr;
  }
}

__attribute__((visibility("default"))) void DestroyBWMVInstance(IBwMarovane* instance) {
  try {
    delete instance;
  } catch (...) {
  }
}

}

// The two exports of the library module.
#include "musiclib/CBwMarovane.h"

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

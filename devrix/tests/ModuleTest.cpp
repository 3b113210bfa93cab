// libDevrix.so: its two exports, destruction without a close, and the clipboard formats.
#include "devrix/CMdDevice.h"
#include "devrix/DevrixClipboardFormats.h"
#include "musiclib/BwClipboardFormats.h"
#include "platform/messages/Messages.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

namespace {

TEST(DevrixModule, ExportsCreateAndDestroyOnly)
{
    // The second pass loads the module again after the first pass closed it, so create and destroy
    // must also work on a repeated load.
    for (int load = 0; load < 2; ++load) {
        void* module = dlopen(QVLD_DEVRIX_MODULE, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(module, nullptr) << dlerror();
        auto create = reinterpret_cast<CMdDevice* (*)()>(dlsym(module, "CreateInstance"));
        auto destroy = reinterpret_cast<void (*)(CMdDevice*)>(dlsym(module, "DestroyInstance"));
        ASSERT_NE(create, nullptr);
        ASSERT_NE(destroy, nullptr);
        // dlsym gives null for a name that is not exported. Both the plain name and the mangled
        // C++ one are tried, since an accidental export could carry either.
        EXPECT_EQ(dlsym(module, "MdCreateDevice"), nullptr);
        EXPECT_EQ(dlsym(module, "_Z14MdCreateDevicev"), nullptr);
        CMdDevice* device = create();
        ASSERT_NE(device, nullptr);
        EXPECT_EQ(device->OpenDevice(), S_OK);
        // No CloseDevice: destruction closes the device (the sanitizer build sees leaks).
        destroy(device);
        // The destroy export has to accept null, as delete does.
        destroy(nullptr);
        dlclose(module);
    }
}

TEST(DevrixModule, ClipboardFormatsShareTheRegisteredNames)
{
    const auto& first = DevrixClipboardFormats();
    const auto& again = DevrixClipboardFormats();
    EXPECT_EQ(first, again);
    // Index i pairs each format with its name, so the array and the name table must keep the same
    // order.
    for (size_t i = 0; i < first.size(); ++i) {
        EXPECT_GE(first[i], platform::kFirstRegisteredMessage);
        EXPECT_EQ(first[i], platform::RegisterMessage(kBwClipboardFormatNames[i]));
    }
}

} // namespace

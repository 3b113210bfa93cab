/*
 * Checks what a view gets from CLDViewEdit when it overrides nothing about saved chain presets and
 * has been given no controller.
 */
#include "editing/CLDControllerEdit.h"

#include <gtest/gtest.h>

namespace {

// A view that follows nothing of the effect chains: it keeps every default.
class PlainView final : public CLDViewEdit {
public:
    // These overrides answer S_OK and keep nothing. OnChainPresetSaved is left out on purpose of
    // the test: the call below then reaches the inherited default, which an override here would
    // hide.
    HRESULT OnTrackBoundaryAdded(double) override { return S_OK; }
    HRESULT OnTrackBoundaryRemoved(double) override { return S_OK; }
    HRESULT OnTrackBoundaryMoved(double, double) override { return S_OK; }
    HRESULT OnOutputTracksRearranged(const int*, int, int) override { return S_OK; }
    HRESULT OnMetaDataSet(const std::vector<uint32_t>&, const std::vector<std::string>&,
                          const std::vector<std::string>&, const std::vector<std::string>&) override
    {
        return S_OK;
    }
    HRESULT OnElementDivided(double) override { return S_OK; }
    HRESULT OnElementsJoined(double) override { return S_OK; }
    HRESULT OnFadeSet(int, double, double) override { return S_OK; }
    HRESULT OnOfflineEffectApplied(int) override { return S_OK; }
    HRESULT OnReserved1(int, int) override { return S_OK; }
    HRESULT OnReserved2(int, int) override { return S_OK; }
    HRESULT OnElementsDeleted(const int*, int) override { return S_OK; }
    HRESULT OnElementsRestored(const int*, int) override { return S_OK; }
    HRESULT OnOutputTrackTitleSet(int, const std::string&) override { return S_OK; }
    HRESULT OnChannelCountSet(int) override { return S_OK; }
    HRESULT OnRealtimeEffectChanged(int) override { return S_OK; }
    HRESULT OnCommandExecuted() override { return S_OK; }
    HRESULT OnCommandUndone() override { return S_OK; }
    HRESULT OnCommandRedone() override { return S_OK; }
    HRESULT OnHistoryCleared() override { return S_OK; }
};

// The view is used straight after construction, with no controller set and no chain loaded, so
// both answers come from the base class alone.
TEST(ViewEditDefaultsTest, ChainPresetSavedAnswersZeroAndNoControllerUntilSet)
{
    PlainView view;
    EXPECT_EQ(view.GetController(), nullptr);
    // The default answer is 0 whatever the chain index, -1 included, so a caller can pass an index
    // that names no chain to a view with the default.
    for (int chain : {-1, 0, 1})
        EXPECT_EQ(view.OnChainPresetSaved("Warm", chain), 0);
}

} // namespace

#pragma once
// The recording view's master bus over the editing step's edit controller: the master
// channel counts and their change (an undoable edit command), the master mix mode and
// the master effects' bypass flags. It observes the edit controller while a view
// observes it, and passes on the channel-count and bypass notices. UI thread.

#include "devices/recording/CLDViewRecordViews.h"
#include "editing/CLDControllerEdit.h"

#include <vector>

class CLDControllerEditImp;

class CLDRecordMasterBus final : public ILDRecordMasterBus, private CBWCommandViewDefaults<CLDViewEdit> {
public:
    // The controller (not owned) must outlive the bus's registration with it, which
    // lasts from the first view's AddView to the last view's RemoveView.
    explicit CLDRecordMasterBus(CLDControllerEditImp& controller) noexcept;
    ~CLDRecordMasterBus() override;
    CLDRecordMasterBus(const CLDRecordMasterBus&) = delete;
    CLDRecordMasterBus& operator=(const CLDRecordMasterBus&) = delete;

    void AddView(ILDRecordMasterBusView* view) override;
    void RemoveView(ILDRecordMasterBusView* view) override;
    HRESULT GetMasterChannelCounts(std::vector<int>& counts) override;
    HRESULT SetMasterChannelCount(int channels) override;
    [[nodiscard]] int GetMasterMixMode() override;
    [[nodiscard]] int GetMasterEffectBypass(int index) override;
    [[nodiscard]] bool IsMasterEffectActive(int index) override;

private:
    // The notices the bus follows.
    HRESULT OnChannelCountSet(int channels) override;
    HRESULT OnBypassChanged(int bypass, int unit) override;

    CLDControllerEditImp& m_controller;
    std::vector<ILDRecordMasterBusView*> m_views;
    bool m_observing = false;
};

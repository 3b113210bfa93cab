#pragma once
// The recording pages: the longest recording (154), the automatic stop and the
// synchronised start (155), the automatic track division (156) and the automatic input
// level arrangement (220). The first three register as input views from their
// initialisation until their apply or cancel, and always before their window goes;
// 155 and 156 show live meters, fed from the first two input channels, while the page
// is shown (monitoring starts 800 ms after it is shown and stops when it is left).

#include "app/prefs/CPropertyTreePage.h"
#include "app/prefs/PageSupport.h"

#include <memory>

class QCheckBox;
class QTimer;

// A page that is an input view of the input controller.
class CInputViewPage : public CPropertyTreePage, public CLDViewInput {
public:
    static constexpr int kMonitorTimer = 1000;
    static constexpr int kMonitorDelayMs = 800;

    using CPropertyTreePage::CPropertyTreePage;
    ~CInputViewPage() override;
    void OnCancel() override { Unregister(); }
    [[nodiscard]] bool IsRegistered() const noexcept { return m_registered; }
    // Whether the monitoring start is pending, and its tick (tests fire it directly).
    [[nodiscard]] bool IsMonitorTimerRunning() const;
    void OnTimer(int id);

protected:
    void Register();
    void Unregister();
    void OnDestroyWindow() override { Unregister(); }
    // Monitoring of the pages with meters.
    void ActivateMonitoring(bool shown);

private:
    bool m_registered = false;
    QTimer* m_timer = nullptr;
};

class CBWPropRecordingPage final : public CInputViewPage {
public:
    explicit CBWPropRecordingPage(QWidget* parent) : CInputViewPage(154, parent) {}
    ~CBWPropRecordingPage() override { DestroyPageWindow(); }
    void OnApply() override;
    bool Validate() override { return Exchange(true); }
    bool Exchange(bool save);

    int m_minutes = 60;

protected:
    void BuildControls(QWidget& window) override;
    void OnInitPage() override;
    const char* HelpTopic() const override { return "ID_RECGENE"; }

private:
    void OnDefault();
    std::unique_ptr<CRangeEdit> m_time;
};

class CBWPropRecordingStopPage final : public CInputViewPage {
public:
    explicit CBWPropRecordingStopPage(QWidget* parent) : CInputViewPage(155, parent) {}
    ~CBWPropRecordingStopPage() override { DestroyPageWindow(); }
    void OnApply() override;
    bool Validate() override { return Exchange(true); }
    void OnActivatePage(bool shown) override { ActivateMonitoring(shown); }
    void UpdateControls() override;
    HRESULT OnRecordLevels(int count, const float* levels, const bool* clips) override;
    bool Exchange(bool save);
    [[nodiscard]] const CLevelSlider& StopLevel() const noexcept { return m_stopLevel; }
    [[nodiscard]] const CLevelSlider& SynchroLevel() const noexcept { return m_synchroLevel; }

    int m_seconds = 60;
    bool m_autoStop = true;

protected:
    void BuildControls(QWidget& window) override;
    void OnInitPage() override;
    const char* HelpTopic() const override { return "ID_AUTOREC"; }

private:
    void UpdateTexts();
    std::unique_ptr<CRangeEdit> m_time;
    QCheckBox* m_check = nullptr;
    CLevelSlider m_stopLevel{nullptr, nullptr, nullptr, 0};
    CLevelSlider m_synchroLevel{nullptr, nullptr, nullptr, 5};
};

class CBWPropAutoDividePage final : public CInputViewPage {
public:
    explicit CBWPropAutoDividePage(QWidget* parent) : CInputViewPage(156, parent) {}
    ~CBWPropAutoDividePage() override { DestroyPageWindow(); }
    void OnApply() override;
    bool Validate() override { return Exchange(true); }
    void OnActivatePage(bool shown) override { ActivateMonitoring(shown); }
    HRESULT OnRecordLevels(int count, const float* levels, const bool* clips) override;
    bool Exchange(bool save);
    [[nodiscard]] const CLevelSlider& Level() const noexcept { return m_level; }

    int m_seconds = 3;

protected:
    void BuildControls(QWidget& window) override;
    void OnInitPage() override;
    const char* HelpTopic() const override { return "ID_AUTOMARK"; }

private:
    std::unique_ptr<CRangeEdit> m_time;
    CLevelSlider m_level{nullptr, nullptr, nullptr, 3};
};

class CBWPropInputLevelPage final : public CPropertyTreePage {
public:
    explicit CBWPropInputLevelPage(QWidget* parent) : CPropertyTreePage(220, parent) {}
    ~CBWPropInputLevelPage() override { DestroyPageWindow(); }
    void OnApply() override;
    bool Validate() override { return Exchange(true); }
    bool Exchange(bool save);

    int m_seconds = 60;

protected:
    void BuildControls(QWidget& window) override;
    void OnInitPage() override;
    const char* HelpTopic() const override { return "ID_LEVELIN"; }

private:
    std::unique_ptr<CRangeEdit> m_time;
};

#pragma once
// The driver pages: the DirectSound (401) and ASIO (168) pages host their driver
// module's settings sheet while they are shown; the ASIO page refuses channel choices
// that name a channel twice and removes the sheet's check key on apply and cancel. The
// DSD page (405) chooses the ASIO driver used for DSD and opens its control panel.

#include "app/prefs/CPropertyTreePage.h"

#include <string>

class QComboBox;

class CBWPropDriverSetupSheetPage : public CPropertyTreePage {
public:
    CBWPropDriverSetupSheetPage(int templateId, QWidget* parent, bool asio)
        : CPropertyTreePage(templateId, parent), m_asio(asio)
    {
    }
    void OnActivatePage(bool shown) override;
    void OnApply() override;
    void OnCancel() override;
    [[nodiscard]] int GetSheetIndex() const noexcept { return m_index; }

protected:
    void BuildControls(QWidget& window) override;
    void OnInitPage() override;

private:
    bool m_asio;
    int m_index = -1;
};

class CBWPropDriverSetupDxPage final : public CBWPropDriverSetupSheetPage {
public:
    explicit CBWPropDriverSetupDxPage(QWidget* parent) : CBWPropDriverSetupSheetPage(401, parent, false) {}
    ~CBWPropDriverSetupDxPage() override { DestroyPageWindow(); }

protected:
    const char* HelpTopic() const override { return "ID_AUDIO"; }
};

class CBWPropDriverSetupAsioPage final : public CBWPropDriverSetupSheetPage {
public:
    explicit CBWPropDriverSetupAsioPage(QWidget* parent) : CBWPropDriverSetupSheetPage(168, parent, true) {}
    ~CBWPropDriverSetupAsioPage() override { DestroyPageWindow(); }
    bool Validate() override;
    void OnApply() override;
    void OnCancel() override;
    // 0 no repeat, 1 an input channel chosen twice, 2 an output channel chosen twice.
    [[nodiscard]] static int CheckChannels();
    static void DeleteCheckKey();

protected:
    const char* HelpTopic() const override { return "ID_DEVICEASI"; }
};

class CBWPropDriverSetupDsdPage final : public CPropertyTreePage {
public:
    explicit CBWPropDriverSetupDsdPage(QWidget* parent) : CPropertyTreePage(405, parent) {}
    ~CBWPropDriverSetupDsdPage() override { DestroyPageWindow(); }
    void OnApply() override;
    void OnCancel() override;

    int m_selected = 0;

protected:
    void BuildControls(QWidget& window) override;
    void OnInitPage() override;
    const char* HelpTopic() const override { return "ID_DEVICEDSD"; }

private:
    void SelectEntry(int index);
    [[nodiscard]] std::string SelectedName() const;
    QComboBox* m_combo = nullptr;
    std::string m_storedName;
    bool m_changed = false;
};

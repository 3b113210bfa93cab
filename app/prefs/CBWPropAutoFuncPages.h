#pragma once
// The automatic functions page (221: the lookup through the Gracenote service, the
// lookup right after recording, the automatic track-boundary detection) and the song
// information page (242: connecting the lookup service and the language of its
// results). Both reach the lookup only through the configuration controller.

#include "app/prefs/CPropertyTreePage.h"

#include <functional>
#include <string>
#include <vector>

class QCheckBox;

class CBWPropAutoFuncPage final : public CPropertyTreePage {
public:
    explicit CBWPropAutoFuncPage(QWidget* parent) : CPropertyTreePage(221, parent) {}
    ~CBWPropAutoFuncPage() override { DestroyPageWindow(); }
    void OnApply() override;
    bool Validate() override { return Exchange(true); }
    void UpdateControls() override;
    bool Exchange(bool save);

    bool m_lookup = true;
    bool m_detect = true;
    bool m_noLookupAfterRecording = false;

protected:
    void BuildControls(QWidget& window) override;
    void OnInitPage() override;
    const char* HelpTopic() const override { return "ID_AUTOEDIT"; }

private:
    void OnLookupClicked();
    QCheckBox* m_lookupBox = nullptr;
    QCheckBox* m_detectBox = nullptr;
    QCheckBox* m_afterBox = nullptr;
};

class CBWPropGetSongInfoPage final : public CPropertyTreePage {
public:
    // Runs the language choice: the languages, the current one preselected; true with
    // the chosen one on OK. Replaceable (tests).
    using LanguageChooser =
        std::function<bool(QWidget* owner, const std::vector<std::string>& languages, const std::string& current,
                           std::string& chosen)>;
    static void SetLanguageChooser(LanguageChooser chooser);

    explicit CBWPropGetSongInfoPage(QWidget* parent) : CPropertyTreePage(242, parent) {}
    ~CBWPropGetSongInfoPage() override { DestroyPageWindow(); }
    void OnActivatePage(bool shown) override;
    void Refresh();

protected:
    void BuildControls(QWidget& window) override;
    void OnInitPage() override { Refresh(); }
    const char* HelpTopic() const override { return "ID_INFORMATION"; }

private:
    void OnConnect();
    void OnLanguage();
};

// Shows 5037 when the lookup's last error code is 207.
void ReportLookupFailure(CLDControllerConfig& config);

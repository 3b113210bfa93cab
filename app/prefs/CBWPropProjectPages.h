#pragma once
// The project pages: the format of new projects (152), the project folder (157), the
// temporary folder with the disc eject (233) and the import copy (252). The two folder
// pages share the folder check: an absolute path on a fixed local file system (by the
// mount table, for the nearest existing ancestor) that exists or can be created; a
// refusal shows its message and opens the browse dialog right after. The process's
// working directory is never changed.

#include "app/prefs/CPropertyTreePage.h"
#include "devices/drivers/FormatLists.h"
#include "shell/common/ui/DriveType.h"

#include <functional>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QLineEdit;

class CBWPropProjectSamplingPage final : public CPropertyTreePage {
public:
    explicit CBWPropProjectSamplingPage(QWidget* parent) : CPropertyTreePage(152, parent) {}
    ~CBWPropProjectSamplingPage() override { DestroyPageWindow(); }
    void OnApply() override;
    bool Validate() override { return Exchange(true); }
    bool Exchange(bool save);

    int m_bits = -1, m_rateDx = -1, m_rateAsio = -1, m_channels = -1;

protected:
    void BuildControls(QWidget& window) override;
    void OnInitPage() override;
    const char* HelpTopic() const override { return "ID_PROJECT"; }

private:
    std::vector<unsigned> m_channelCounts;
};

// The base of the two folder pages.
class CFolderPage : public CPropertyTreePage {
public:
    // The drive type of a path (tests give a mount table) and the browse dialog (tests
    // answer it): true with the chosen folder.
    using DriveTypeProbe = std::function<DriveType(const std::string& path)>;
    using FolderBrowser = std::function<bool(QWidget* owner, const std::string& title, std::string& folder)>;
    static void SetDriveTypeProbe(DriveTypeProbe probe);
    static void SetFolderBrowser(FolderBrowser browser);

    CFolderPage(int templateId, QWidget* parent, int editId, uint32_t browseTitle, bool temporary)
        : CPropertyTreePage(templateId, parent), m_editId(editId), m_browseTitle(browseTitle), m_temporary(temporary)
    {
    }
    bool Validate() override;
    bool Exchange(bool save);
    void Browse();

    std::string m_folder;

protected:
    void AddFolderControls(QWidget& window, uint32_t groupText);

private:
    void PostBrowse();
    int m_editId;
    uint32_t m_browseTitle;
    bool m_temporary;
};

class CBWPropProjectPathPage final : public CFolderPage {
public:
    explicit CBWPropProjectPathPage(QWidget* parent) : CFolderPage(157, parent, 1121, 5021, false) {}
    ~CBWPropProjectPathPage() override { DestroyPageWindow(); }
    void OnApply() override;

protected:
    void BuildControls(QWidget& window) override;
    void OnInitPage() override;
    const char* HelpTopic() const override { return "ID_PROJSAVE"; }
};

class CBWPropCDWrittingPage final : public CFolderPage {
public:
    explicit CBWPropCDWrittingPage(QWidget* parent) : CFolderPage(233, parent, 1091, 61000, true) {}
    ~CBWPropCDWrittingPage() override { DestroyPageWindow(); }
    void OnApply() override;

protected:
    void BuildControls(QWidget& window) override;
    void OnInitPage() override;
    const char* HelpTopic() const override { return "ID_OUTPUT"; }
};

class CBWPropFileImportPage final : public CPropertyTreePage {
public:
    explicit CBWPropFileImportPage(QWidget* parent) : CPropertyTreePage(252, parent) {}
    ~CBWPropFileImportPage() override { DestroyPageWindow(); }
    void OnApply() override;

    bool m_copy = true;

protected:
    void BuildControls(QWidget& window) override;
    void OnInitPage() override;
    const char* HelpTopic() const override { return "ID_FILEIN"; }
};

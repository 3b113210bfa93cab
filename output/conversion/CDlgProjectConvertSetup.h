#pragma once
// Sets a project conversion up: the source project, the word length and rate of a PCM
// target, whether the source is rendered with its effects, and the name and folder of
// the new project; then runs the conversion with its progress dialog. It hears the
// controller's signals as its callback. UI thread.

#include "output/conversion/CConvertCallBack.h"
#include "platform/messages/MessageTarget.h"

#include <QDialog>
#include <QTimer>

#include <memory>
#include <string>
#include <vector>

class CDlgProjectConvertProgress;
class CLDControllerConvertImp;
class CLDModelProject;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

class CDlgProjectConvertSetup final : public QDialog, public CConvertCallBack {
public:
    CDlgProjectConvertSetup(CLDControllerConvertImp& controller, QWidget* parent = nullptr);
    ~CDlgProjectConvertSetup() override;

    // The projects offered (not owned) and the one selected first; before the dialog runs.
    void SetProjects(std::vector<CLDModelProject*> projects, int preselect);

    // CConvertCallBack
    void OnProgress() override;
    void OnFinished() override;
    void OnCancelled() override;
    void OnError(HRESULT code) override;

    [[nodiscard]] QComboBox& SourceList() const noexcept { return *m_sources; }
    [[nodiscard]] QComboBox& BitsList() const noexcept { return *m_bits; }
    [[nodiscard]] QComboBox& RateList() const noexcept { return *m_rates; }
    [[nodiscard]] QLineEdit& NameEdit() const noexcept { return *m_name; }
    [[nodiscard]] QLineEdit& FolderEdit() const noexcept { return *m_folder; }
    [[nodiscard]] QCheckBox& EffectCheck() const noexcept { return *m_effect; }
    [[nodiscard]] QPushButton& OkButton() const noexcept { return *m_ok; }
    // Only while a conversion runs.
    [[nodiscard]] CDlgProjectConvertProgress* Progress() const noexcept { return m_progress.get(); }
    [[nodiscard]] bool Succeeded() const noexcept { return m_success; }

    void accept() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void InitDialog();
    void RefreshName();
    void RefreshFormatControls(CLDModelProject& project);
    void OnTimer();
    void EndRun(bool save);
    void RemoveWhatTheRunMade();
    platform::LResult OnMessage(platform::Message& message);
    [[nodiscard]] CLDModelProject* SelectedSource() const;

    CLDControllerConvertImp& m_controller;
    std::vector<CLDModelProject*> m_projects;
    int m_preselect = 0;
    CLDModelProject* m_source = nullptr;
    std::unique_ptr<CLDModelProject> m_target;
    std::unique_ptr<CDlgProjectConvertProgress> m_progress;
    std::unique_ptr<platform::MessageTarget> m_window;
    QTimer m_timer;
    bool m_success = false;
    bool m_initialised = false;
    bool m_destinationExisted = true;
    std::string m_destination;
    std::string m_workDirectory;
    QComboBox* m_sources;
    QComboBox* m_bits;
    QComboBox* m_rates;
    QLineEdit* m_name;
    QLineEdit* m_folder;
    QCheckBox* m_effect;
    std::vector<QLabel*> m_formatLabels;
    QPushButton* m_ok;
};

#pragma once
// The message-box sink of the running program: texts come from the text catalogue,
// the caption is the application's title and the box is the skinned message box. A
// call from another thread runs the box on the UI thread and waits for the answer.
// A text id missing from the catalogue gives an empty text and is traced.

#include "platform/ui/TextCatalogue.h"
#include "shell/common/MessageBox.h"

#include <string>

class CQtMessageBoxSink final : public CMessageBoxSink {
public:
    // The catalogue is not owned and must outlive the sink.
    CQtMessageBoxSink(const platform::ui::CTextCatalogue& catalogue, std::string applicationTitle);

    [[nodiscard]] std::string ApplicationTitle() override { return m_title; }
    [[nodiscard]] std::string LoadText(uint32_t id) override;
    int Show(const std::string& text, const std::string& caption, uint32_t flags) override;

private:
    const platform::ui::CTextCatalogue& m_catalogue;
    std::string m_title;
};

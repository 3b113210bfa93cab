#pragma once
// A one-line edit whose length limit counts bytes of the UTF-8 text instead of
// characters. Whatever would take the text past the limit (a typed character, an input
// method result, a paste) is refused as a whole, so a character is never cut.
// Deleting always passes. UI thread only.

#include <cstddef>

#include <QLineEdit>

namespace platform::ui {

class CByteLimitEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit CByteLimitEdit(QWidget* parent = nullptr);
    ~CByteLimitEdit() override;

    // The limit in bytes; 0 means no limit. Text already longer is left as it is.
    void SetLimitText(std::size_t bytes);
    [[nodiscard]] std::size_t GetLimitText() const noexcept { return m_limit; }

    // Bytes of the text in UTF-8.
    [[nodiscard]] static std::size_t ByteLength(const QString& text);

private:
    class Validator;
    std::size_t m_limit = 0;
    Validator* m_validator; // owned by the edit as its Qt child
};

} // namespace platform::ui

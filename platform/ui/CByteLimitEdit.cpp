#include "platform/ui/CByteLimitEdit.h"

#include <QValidator>

namespace platform::ui {

// Refuses a proposed text longer than the limit; QLineEdit then keeps the text it had
// before the change, which refuses the whole typed character or paste.
class CByteLimitEdit::Validator final : public QValidator {
public:
    Validator(const CByteLimitEdit& edit) : QValidator(const_cast<CByteLimitEdit*>(&edit)), m_edit(edit) {}

    State validate(QString& input, int&) const override
    {
        const std::size_t limit = m_edit.GetLimitText();
        if (limit == 0 || ByteLength(input) <= limit)
            return Acceptable;
        // Shortening an over-long text (set from outside) is always allowed.
        return ByteLength(input) < ByteLength(m_edit.text()) ? Acceptable : Invalid;
    }

private:
    const CByteLimitEdit& m_edit;
};

CByteLimitEdit::CByteLimitEdit(QWidget* parent) : QLineEdit(parent), m_validator(new Validator(*this))
{
    setValidator(m_validator);
}

CByteLimitEdit::~CByteLimitEdit() = default;

void CByteLimitEdit::SetLimitText(std::size_t bytes)
{
    m_limit = bytes;
}

std::size_t CByteLimitEdit::ByteLength(const QString& text)
{
    return static_cast<std::size_t>(text.toUtf8().size());
}

} // namespace platform::ui

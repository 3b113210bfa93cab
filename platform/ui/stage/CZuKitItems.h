#pragma once
// The kit's own item classes. Each is small: its look for the view and the state a
// user changes (check, value, page).

#include "platform/ui/stage/CZuItem.h"

namespace platform::ui::stage {

class CZuItemPlain : public CZuItem {};

class CZuItemButton : public CZuItem {
public:
    [[nodiscard]] Look GetLook() const noexcept override { return Look::Button; }
};

// Toggles on click, then sends its commands with the new state as the first integer.
class CZuItemCheckBox : public CZuItem {
public:
    [[nodiscard]] Look GetLook() const noexcept override { return Look::CheckBox; }
    void OnLoaded() override;
    void OnClick() override;
    [[nodiscard]] double GetValue() const override { return m_checked ? 1.0 : 0.0; }
    [[nodiscard]] bool IsChecked() const noexcept { return m_checked; }
    void SetCheck(bool checked) noexcept { m_checked = checked; }

private:
    bool m_checked = false;
};

class CZuItemTextBox : public CZuItem {
public:
    [[nodiscard]] Look GetLook() const noexcept override { return Look::TextBox; }
};

// A value 0..1 (sliders and progress bars).
class CZuItemValue : public CZuItem {
public:
    explicit CZuItemValue(Look look) noexcept : m_look(look) {}
    [[nodiscard]] Look GetLook() const noexcept override { return m_look; }
    void OnLoaded() override;
    [[nodiscard]] double GetValue() const override { return m_value; }
    void SetValue(double value) noexcept;

private:
    Look m_look;
    double m_value = 0.0;
};

// Tab pages: the children are the pages; one is shown.
class CZuItemTab : public CZuItem {
public:
    [[nodiscard]] Look GetLook() const noexcept override { return Look::Tab; }
    void OnLoaded() override;
    // Shows the page of that name; false when there is none.
    bool ChangePage(std::string_view pageName);
    [[nodiscard]] CZuItem* GetCurrentPage() const;

private:
    std::string m_page;
};

// Lists, scroll views and embedded widgets: frames the view fills.
class CZuItemFrame : public CZuItem {
public:
    explicit CZuItemFrame(Look look) noexcept : m_look(look) {}
    [[nodiscard]] Look GetLook() const noexcept override { return m_look; }

private:
    Look m_look;
};

} // namespace platform::ui::stage

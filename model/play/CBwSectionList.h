#pragma once
// A snapshot of a play list's sections, taken to undo section edits.

#include <vector>

#include "model/play/CBwSection.h"

class CBwSectionList final {
public:
    explicit CBwSectionList(std::vector<CBwSection> sections) : m_sections(std::move(sections)) {}
    [[nodiscard]] const std::vector<CBwSection>& Sections() const noexcept { return m_sections; }

private:
    std::vector<CBwSection> m_sections;
};

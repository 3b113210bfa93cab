#pragma once
// A message-box sink for tests: installs itself for its lifetime, serves texts from a
// table, records every box and answers with a set button id.

#include "shell/common/MessageBox.h"

#include <map>
#include <string>
#include <vector>

class FakeMessageBoxSink : public CMessageBoxSink {
public:
    struct Shown {
        std::string text;
        std::string caption;
        uint32_t flags = 0;
    };

    FakeMessageBoxSink() : m_previous(SetMessageBoxSink(this)) {}
    ~FakeMessageBoxSink() override { SetMessageBoxSink(m_previous); }
    FakeMessageBoxSink(const FakeMessageBoxSink&) = delete;
    FakeMessageBoxSink& operator=(const FakeMessageBoxSink&) = delete;

    std::string ApplicationTitle() override { return title; }
    std::string LoadText(uint32_t id) override
    {
        const auto it = texts.find(id);
        return it != texts.end() ? it->second : std::string();
    }
    int Show(const std::string& text, const std::string& caption, uint32_t flags) override
    {
        shown.push_back({text, caption, flags});
        return answer;
    }

    std::string title = "Marovane Loomdeck";
    std::map<uint32_t, std::string> texts;
    int answer = IDOK;
    std::vector<Shown> shown;

private:
    CMessageBoxSink* m_previous;
};

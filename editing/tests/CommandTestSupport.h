/*
 * Turns the calls an observer receives into short lines of text, so that a test can compare all it
 * heard with a single string. The overrides format their arguments with Num, At and List and pass
 * the line to Note, which adds the observer's prefix and stores it. Take joins the stored lines
 * and empties the log, so two calls in a row show only what happened between them.
 */
#pragma once
// Test doubles of the command tests: an observer that writes every call it hears into
// a log, and a pump for the calling thread's posted messages.

#include "editing/CBWCommand.h"
#include "editing/tests/PumpMessages.h"
#include "platform/messages/Messages.h"

#include <string>
#include <vector>

class RecordingView final : public CBWCommandView {
public:
    // A name gives each line a prefix, so "a" writes "a:cleared"; without a name the lines stand
    // alone.
    explicit RecordingView(std::string name = "") : m_prefix(name.empty() ? "" : name + ":") {}
    std::vector<std::string> log;

    HRESULT OnTrackBoundaryAdded(double t) override { return Note("added " + Num(t)); }
    HRESULT OnTrackBoundaryRemoved(double t) override { return Note("removed " + Num(t)); }
    HRESULT OnTrackBoundaryMoved(double a, double b) override { return Note("moved " + Num(a) + ">" + Num(b)); }
    // Indices 2 and 3 moved to position 0 read "rearranged 2,3>0".
    HRESULT OnOutputTracksRearranged(const int* indices, int count, int position) override
    {
        std::string s = "rearranged";
        for (int i = 0; i < count; ++i)
            s += (i ? "," : " ") + std::to_string(indices[i]);
        return Note(s + ">" + std::to_string(position));
    }
    // The track list sets the number of entries; a text list that is too short shows "?" instead
    // of being read past its end. One track reads "metadata 1=t1/a1/g1".
    HRESULT OnMetaDataSet(const std::vector<uint32_t>& tracks, const std::vector<std::string>& titles,
                          const std::vector<std::string>& artists, const std::vector<std::string>& genres) override
    {
        std::string s = "metadata";
        for (size_t i = 0; i < tracks.size(); ++i)
            s += " " + std::to_string(tracks[i]) + "=" + At(titles, i) + "/" + At(artists, i) + "/" + At(genres, i);
        return Note(s);
    }
    HRESULT OnElementDivided(double t) override { return Note("divided " + Num(t)); }
    HRESULT OnElementsJoined(double t) override { return Note("joined " + Num(t)); }
    HRESULT OnFadeSet(int e, double a, double b) override
    {
        return Note("fade " + std::to_string(e) + " " + Num(a) + " " + Num(b));
    }
    HRESULT OnOfflineEffectApplied(int e) override { return Note("offline " + std::to_string(e)); }
    HRESULT OnReserved1(int, int) override { return Note("reserved1"); }
    HRESULT OnReserved2(int, int) override { return Note("reserved2"); }
    HRESULT OnElementsDeleted(const int* e, int n) override { return Note("deleted" + List(e, n)); }
    HRESULT OnElementsRestored(const int* e, int n) override { return Note("restored" + List(e, n)); }
    HRESULT OnOutputTrackTitleSet(int t, const std::string& title) override
    {
        return Note("title " + std::to_string(t) + "=" + title);
    }
    HRESULT OnChannelCountSet(int c) override { return Note("channels " + std::to_string(c)); }
    HRESULT OnRealtimeEffectChanged(int e) override { return Note("realtime " + std::to_string(e)); }
    HRESULT OnCommandExecuted() override { return Note("executed"); }
    HRESULT OnCommandUndone() override { return Note("undone"); }
    HRESULT OnCommandRedone() override { return Note("redone"); }
    HRESULT OnHistoryCleared() override { return Note("cleared"); }

    // Two lines come out as "added 1; executed", and an empty log as an empty string.
    std::string Take()
    {
        std::string s;
        for (const std::string& line : log)
            s += (s.empty() ? "" : "; ") + line;
        log.clear();
        return s;
    }

private:
    HRESULT Note(const std::string& s)
    {
        log.push_back(m_prefix + s);
        return E_FAIL; // the controller ignores observers' results
    }
    // std::to_string writes six decimals, so 4410 arrives as "4410.000000". Cutting the trailing
    // zeros leaves "4410." and then the point goes. Zeros of the whole part are kept because the
    // cut stops at the point; 0.5 stays "0.5".
    static std::string Num(double v)
    {
        std::string s = std::to_string(v);
        s.erase(s.find_last_not_of('0') + 1);
        if (!s.empty() && s.back() == '.')
            s.pop_back();
        return s;
    }
    static std::string At(const std::vector<std::string>& v, size_t i) { return i < v.size() ? v[i] : "?"; }
    // Brings its own leading blank, so an empty list adds nothing after the verb.
    static std::string List(const int* e, int n)
    {
        std::string s;
        for (int i = 0; i < n; ++i)
            s += (i ? "," : " ") + std::to_string(e[i]);
        return s;
    }
    std::string m_prefix;
};


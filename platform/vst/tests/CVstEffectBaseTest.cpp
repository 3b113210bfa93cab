/*
 * Drives two small effects and an editor through the C record a host would hold, checking that
 * calls on the record land in the C++ object and that the object's own requests come back to the
 * host. RecordingHost is a plain function without a context of its own, so it writes into whatever
 * log g_log points at. Tests that build an effect therefore set g_log first and clear it at the
 * end, since the log is a local of the test.
 */
#include "platform/vst/CVstEffectBase.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

using platform::vst::CVstEffectBase;

namespace {

struct HostLog {
    std::vector<VstInt32> opcodes;
    float lastOpt = 0.0f;
};
// Not owned. RecordingHost dereferences it unchecked, so it must point at a live log whenever an
// effect may call the host.
HostLog* g_log = nullptr;

VstIntPtr RecordingHost(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float opt)
{
    g_log->opcodes.push_back(opcode);
    g_log->lastOpt = opt;
    // Only the version question gets a real answer; the 2400 is what the first test expects back
    // from hostVersion().
    return opcode == audioMasterVersion ? 2400 : 0;
}

class CProbeEffect final : public CVstEffectBase {
public:
    explicit CProbeEffect(bool* destroyed) : CVstEffectBase(&RecordingHost, 1, 3), m_destroyed(destroyed) {}
    ~CProbeEffect() override { *m_destroyed = true; }
    void setParameter(VstInt32 index, float value) override
    {
        // Throws before the assignment, so a write to index 2 leaves m_value as it was.
        if (index == 2)
            throw std::runtime_error("must not reach the host");
        m_value = value;
    }
    float getParameter(VstInt32) override { return m_value; }
    void getParameterName(VstInt32 index, char* text) override { std::snprintf(text, 8, "P%d", index); }
    void processReplacing(float** in, float** out, VstInt32 frames) override
    {
        for (VstInt32 i = 0; i < frames; ++i)
            out[0][i] = in[0][i] * 2.0f;
    }
    // Counts up before returning, so the first resume answers 1, a value the test can tell from a
    // plain 0.
    VstInt32 resume() override { return ++m_resumes; }
    float m_value = 0.0f;
    int m_resumes = 0;

private:
    // Points at a flag in the test, which stays readable after the effect is deleted.
    bool* m_destroyed;
};

} // namespace

TEST(CVstEffectBase, RecordRoutesHostCallsToTheEffectAndCloseDeletesIt)
{
    HostLog log;
    g_log = &log;
    bool destroyed = false;
    auto* fx = new CProbeEffect(&destroyed); // owned by the record until effClose
    AEffect* e = fx->getAeffect();
    EXPECT_EQ(e->magic, kEffectMagic);
    EXPECT_EQ(e->numParams, 3);
    EXPECT_EQ(fx->hostVersion(), 2400);

    e->setParameter(e, 1, 0.25f);
    EXPECT_FLOAT_EQ(e->getParameter(e, 1), 0.25f);
    // The value is still 0.25 afterwards, not 0.75.
    e->setParameter(e, 2, 0.75f); // the exception stays inside the effect
    EXPECT_FLOAT_EQ(e->getParameter(e, 1), 0.25f);

    char name[16] = {};
    e->dispatcher(e, effGetParamName, 7, 0, name, 0.0f);
    EXPECT_STREQ(name, "P7");
    EXPECT_EQ(e->dispatcher(e, effMainsChanged, 0, 1, nullptr, 0.0f), 1);
    EXPECT_EQ(e->dispatcher(e, effGetVstVersion, 0, 0, nullptr, 0.0f), 2300);
    // An opcode the effect does not know answers 0.
    EXPECT_EQ(e->dispatcher(e, 9999, 0, 0, nullptr, 0.0f), 0);

    float in[3] = {1, 2, 3}, out[3] = {};
    float* ins[] = {in};
    float* outs[] = {out};
    e->processReplacing(e, ins, outs, 3);
    EXPECT_FLOAT_EQ(out[2], 6.0f);

    fx->setParameterAutomated(0, 0.5f);
    // Fatal on failure, because back() on an empty vector is undefined.
    ASSERT_FALSE(log.opcodes.empty());
    EXPECT_EQ(log.opcodes.back(), audioMasterAutomate);
    EXPECT_FLOAT_EQ(log.lastOpt, 0.5f);

    // Both e and fx are dangling after this call; only the flag may still be read.
    e->dispatcher(e, effClose, 0, 0, nullptr, 0.0f);
    EXPECT_TRUE(destroyed);
    g_log = nullptr;
}

TEST(CVstEffectBase, ForeignRecordIsNeverTakenForAnEffect)
{
    AEffect foreign{};
    foreign.magic = kEffectMagic;
    // The magic matches and object is not null, yet it points at the record itself, so a correct
    // magic alone must not be enough.
    foreign.object = &foreign;
    EXPECT_EQ(CVstEffectBase::FromAeffect(&foreign), nullptr);
    EXPECT_EQ(CVstEffectBase::FromAeffect(nullptr), nullptr);
}

namespace {

struct ProbeEditor final : platform::vst::CVstEditor {
    ERect rect{0, 0, 300, 400};
    std::vector<std::string> calls;
    bool getRect(ERect** r) override
    {
        calls.push_back("rect");
        *r = &rect;
        return true;
    }
    bool open(void* parent) override
    {
        // Logged before the parent is checked, so a refused open still shows up in calls.
        calls.push_back("open");
        return parent != nullptr;
    }
    void close() override { calls.push_back("close"); }
    void idle() override { calls.push_back("idle"); }
};

class CEditorEffect final : public CVstEffectBase {
public:
    CEditorEffect() : CVstEffectBase(&RecordingHost, 1, 1) {}
    void attach(platform::vst::CVstEditor* e) { setEditor(e); }
};

} // namespace

TEST(CVstEffectBase, EditorRequestsReachTheEditorSlot)
{
    HostLog log;
    g_log = &log;
    // On the stack, unlike the probe above, so effClose must not be sent to it.
    CEditorEffect fx;
    AEffect* e = fx.getAeffect();
    ERect* r = nullptr;
    // Without an editor nothing answers and the flag is off.
    EXPECT_FALSE(e->flags & effFlagsHasEditor);
    EXPECT_EQ(e->dispatcher(e, effEditGetRect, 0, 0, &r, 0.0f), 0);
    EXPECT_EQ(e->dispatcher(e, effEditOpen, 0, 0, e, 0.0f), 0);

    ProbeEditor editor;
    fx.attach(&editor);
    EXPECT_TRUE(e->flags & effFlagsHasEditor);
    EXPECT_EQ(e->dispatcher(e, effEditGetRect, 0, 0, &r, 0.0f), 1);
    ASSERT_EQ(r, &editor.rect);
    // A null target is turned down before the editor is asked, which is why calls holds "rect"
    // only once.
    EXPECT_EQ(e->dispatcher(e, effEditGetRect, 0, 0, nullptr, 0.0f), 0);
    EXPECT_EQ(e->dispatcher(e, effEditOpen, 0, 0, e, 0.0f), 1);
    EXPECT_EQ(e->dispatcher(e, effEditOpen, 0, 0, nullptr, 0.0f), 0);
    e->dispatcher(e, effEditIdle, 0, 0, nullptr, 0.0f);
    e->dispatcher(e, effEditClose, 0, 0, nullptr, 0.0f);
    EXPECT_EQ(editor.calls, (std::vector<std::string>{"rect", "open", "open", "idle", "close"}));

    // The edits of a gesture reach the host.
    log.opcodes.clear();
    fx.beginEdit(0);
    fx.endEdit(0);
    EXPECT_EQ(log.opcodes, (std::vector<VstInt32>{audioMasterBeginEdit, audioMasterEndEdit}));
    // Detached while editor is still alive: it was declared after fx and so is destroyed first.
    fx.attach(nullptr);
    EXPECT_FALSE(e->flags & effFlagsHasEditor);
    g_log = nullptr;
}

/*
 * Supplies a disc writer, registrars, a label exporter and a running marker that do nothing, so a
 * device can call them without testing for null. Yes-or-no queries succeed and answer 0, while
 * work such as writing, formatting or registering fails with E_FAIL. Stopping, pausing and closing
 * do no harm when nothing runs. The objects keep no state, so their calls need no order.
 */
#include "devrix/CMdConnectors.h"

namespace {

class CNullDiscWriter final : public IMdDiscWriter {
public:
    HRESULT LoadTwCsCdr() override { return E_FAIL; }
    void UnloadTwCsCdr() override {}
    // Having no drive is a valid answer, so this succeeds with an emptied list.
    HRESULT GetDeviceList(std::vector<std::string>* drives) override
    {
        if (drives != nullptr)
            drives->clear();
        return S_OK;
    }
    HRESULT SelectDevice(const std::string&) override { return E_FAIL; }
    // Clears the name although it fails, so no old drive name is left with the caller.
    HRESULT GetSelectedDevice(std::string* drive) override
    {
        if (drive != nullptr)
            drive->clear();
        return E_FAIL;
    }
    HRESULT SetWriteSpeed(int32_t) override { return E_FAIL; }
    HRESULT GetSupportedWriteSpeeds(std::vector<uint32_t>* speeds) override
    {
        if (speeds != nullptr)
            speeds->clear();
        return E_FAIL;
    }
    HRESULT SetWriteMethod(int32_t) override { return S_OK; }
    // On this failure the output is left untouched, so the caller must check the result before
    // reading it.
    HRESULT GetMediaType(int32_t*) override { return E_FAIL; }
    HRESULT GetMediaState(int32_t*) override { return E_FAIL; }
    HRESULT IsWritableMedia(int32_t* v) override { return Zero(v); }
    HRESULT IsWritableDvd(int32_t* v) override { return Zero(v); }
    HRESULT GetSupportedMediaType(int32_t* v) override { return Zero(v); }
    HRESULT IsMediaInserted(int32_t* v) override { return Zero(v); }
    // Only the first pointer decides the result. The other two are zeroed if given, and a null
    // there is ignored.
    HRESULT IsNeedMediaFormat(int32_t* a, int32_t* b, int32_t* c) override
    {
        (void)Zero(b);
        (void)Zero(c);
        return Zero(a);
    }
    HRESULT GetSectors(int64_t*, int32_t*) override { return E_FAIL; }
    HRESULT EjectMedia() override { return E_FAIL; }
    HRESULT IsExceedCDTextMaxLength(CMdSongInfo&, int32_t* v) override { return Zero(v); }
    HRESULT DoFormatMedia() override { return E_FAIL; }
    int32_t GetFormatProgress() override { return 0; }
    HRESULT StartCheckOut(CMdSongInfo&) override { return E_FAIL; }
    HRESULT StopCheckOut() override { return S_OK; }
    HRESULT EndWriting() override { return S_OK; }
    HRESULT Pause(bool) override { return S_OK; }
    void ClearStates() override {}
    bool IsWriting() override { return false; }
    // All four pointers must be valid, as none is checked.
    void GetProgress(int32_t* a, int32_t* b, int32_t* c, int32_t* d) override
    {
        *a = *b = *c = *d = 0;
    }

private:
    // Zero means no for the flags answered through here; a null pointer gives E_POINTER.
    static HRESULT Zero(int32_t* v)
    {
        if (v == nullptr)
            return E_POINTER;
        *v = 0;
        return S_OK;
    }
};

class CNullRegistrar final : public CMdRegistrar {
public:
    // Answering 0 with S_OK tells the caller not to try Register, which would fail.
    HRESULT IsRegistrable(int32_t* registrable) override
    {
        if (registrable == nullptr)
            return E_POINTER;
        *registrable = 0;
        return S_OK;
    }
    HRESULT Register(CMdSongInfo&) override { return E_FAIL; }
};

class CNullLabelExporter final : public IMdLabelExporter {
public:
    HRESULT IsAvailable(int32_t* available) override
    {
        if (available == nullptr)
            return E_POINTER;
        *available = 0;
        return S_OK;
    }
    HRESULT Export(CMdSongInfo&) override { return E_FAIL; }
};

class CNullRunningMarker final : public IMdRunningMarker {
public:
    HRESULT Open() override { return S_OK; }
    void Close() override {}
};

} // namespace

// Each maker returns a new object that the caller owns; the classes themselves cannot be named
// outside this source.
std::unique_ptr<IMdDiscWriter> MakeNullDiscWriter() { return std::make_unique<CNullDiscWriter>(); }
std::unique_ptr<CMdRegistrar> MakeNullRegistrar() { return std::make_unique<CNullRegistrar>(); }
std::unique_ptr<IMdLabelExporter> MakeNullLabelExporter() { return std::make_unique<CNullLabelExporter>(); }
std::unique_ptr<IMdRunningMarker> MakeNullRunningMarker() { return std::make_unique<CNullRunningMarker>(); }

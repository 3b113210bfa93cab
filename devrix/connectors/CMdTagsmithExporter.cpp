/*
 * Keeps one CTagsmith object from the label module, made on first need and then reused.
 * IsAvailable and Export both go through Ready, which loads the module, creates and initializes
 * the object and empties it. Release undoes this in reverse order and also runs in the destructor,
 * so the object does not outlive its code.
 */
#include "devrix/connectors/CMdTagsmithExporter.h"

#include "devrix/MdTrace.h"
#include "labels/tagsmith/CTagsmith.h"
#include "platform/module/Module.h"

#include <system_error>

namespace {
using CreateFn = CTagsmith*();
using DestroyFn = void(void*);
} // namespace

CMdTagsmithExporter::CMdTagsmithExporter(std::filesystem::path folder) : m_folder(std::move(folder)) {}

CMdTagsmithExporter::~CMdTagsmithExporter() { (void)Release(); }

// Builds everything in locals and fills m_module and m_object last, so a failure at any point
// leaves both as they were.
HRESULT CMdTagsmithExporter::Load() noexcept
{
    try {
        const std::filesystem::path path = m_folder / kMdTagsmithModule;
        std::error_code ec;
        if (!std::filesystem::is_regular_file(path, ec)) {
            MdTrace(1, "CMdTagsmithExporter: %s not found", path.c_str());
            return kMdFileNotFound;
        }
        std::unique_ptr<platform::Module> module;
        if (FAILED(platform::Module::Load(path, module)))
            return E_FAIL;
        auto* create = module->Function<CreateFn>("CreateInstance");
        CTagsmith* object = create != nullptr ? create() : nullptr;
        if (object == nullptr)
            return E_FAIL; // the module goes with its holder
        m_module = std::move(module);
        m_object = object;
        return S_OK;
    } catch (...) {
        return E_FAIL;
    }
}

// Does nothing once the object exists. When Initialize reports 0 the object is released again, so
// a non-null m_object means an initialized one.
HRESULT CMdTagsmithExporter::Ready() noexcept
{
    if (m_object != nullptr)
        return S_OK;
    HRESULT hr = Load();
    if (FAILED(hr))
        return hr;
    if (m_object->Initialize() == 0) {
        (void)Release();
        return E_FAIL;
    }
    m_object->ClearContent();
    return S_OK;
}

// The object has to go before m_module is reset, since DestroyInstance lies in that module.
// Without a DestroyInstance the pointer is dropped all the same and the result is E_FAIL. With
// nothing loaded the call succeeds.
HRESULT CMdTagsmithExporter::Release() noexcept
{
    HRESULT hr = S_OK;
    if (m_object != nullptr) {
        m_object->Uninitialize();
        auto* destroy = m_module ? m_module->Function<DestroyFn>("DestroyInstance") : nullptr;
        if (destroy != nullptr)
            destroy(m_object);
        else
            hr = E_FAIL;
        m_object = nullptr;
    }
    m_module.reset();
    return hr;
}

HRESULT CMdTagsmithExporter::IsAvailable(int32_t* available)
{
    CMdTraceScope scope("CMdTagsmithExporter::IsAvailable");
    if (available == nullptr)
        return E_POINTER;
    *available = 0;
    try {
        const HRESULT hr = Ready();
        if (FAILED(hr))
            return hr;
        *available = m_object->IsLabelProgramAvailable() != 0 ? 1 : 0;
        return S_OK;
    } catch (...) {
        return E_UNEXPECTED;
    }
}

HRESULT CMdTagsmithExporter::Export(const Label& label)
{
    CMdTraceScope scope("CMdTagsmithExporter::Export");
    try {
        const HRESULT hr = Ready();
        if (FAILED(hr))
            return hr;
        (void)m_object->SetWorkFolderName("Quenvar Corporation\\Marovane Loomdeck");
        (void)m_object->SetExportFolderName("Export");
        (void)m_object->SetFileNameFormat("QVLD%8.8X%8.8X%s");
        (void)m_object->SetLabelProgramName("Labelvane.exe");
        // The object stays loaded from one export to the next: each starts empty.
        m_object->ClearContent();
        m_object->SetAlbumName(label.album.c_str());
        m_object->SetAlbumArtist(label.artist.c_str());
        m_object->SetAlbumGenre(label.genre.c_str());
        // A refused track ends the export before the label program starts; tracks already added
        // stay in the object until the next ClearContent.
        for (const Track& t : label.tracks) {
            const TagsmithTrackInfo track{t.title.c_str(), t.artist.c_str(), t.genre.c_str(), t.seconds};
            if (m_object->AddTrack(&track) == 0)
                return E_FAIL;
        }
        return m_object->StartLabelProgram() != 0 ? S_OK : E_FAIL;
    } catch (...) {
        return E_UNEXPECTED;
    }
}

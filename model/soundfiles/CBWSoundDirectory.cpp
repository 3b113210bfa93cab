/*
 * Stores the folder of a project's sound files and makes CBWSoundFile objects with the first free
 * numbered name in it. CreateSoundFile depends on an earlier successful SetPath, because it
 * searches the stored folder.
 */
#include "model/soundfiles/CBWSoundDirectory.h"

#include "model/helpers/PathHelpers.h"
#include "model/soundfiles/CBWSoundFile.h"

#include <cstdio>
#include <sys/stat.h>

HRESULT CBWSoundDirectory::SetPath(std::string_view path)
{
    if (path.empty())
        return E_INVALIDARG;
    // Counts the '/' that is added below, so 518 characters without a final '/' are refused.
    const size_t length = path.size() + (path.back() == '/' ? 0 : 1);
    if (length > kMaxPath)
        return E_INVALIDARG;
    m_path.assign(path);
    if (m_path.back() != '/')
        m_path.push_back('/');
    return S_OK;
}

HRESULT CBWSoundDirectory::GetPath(std::string& out) const
{
    out = m_path;
    return S_OK;
}

HRESULT CBWSoundDirectory::CreateSoundFile(std::string_view extension, std::unique_ptr<CMtSoundSource>& out)
{
    out.reset();
    if (m_path.empty())
        return E_INVALIDARG;
    try {
        auto file = std::make_unique<CBWSoundFile>(this);
        const std::string ext(extension);
        for (int n = 0; n <= 9999; ++n) {
            char name[16];
            std::snprintf(name, sizeof name, "%08d", n);
            const std::string bare = name + ext;
            struct stat st {};
            // lstat does not follow links, so a link whose target is gone still takes its number.
            if (::lstat((m_path + bare).c_str(), &st) == 0)
                continue;
            if (FAILED(file->SetFileName(bare)))
                return E_FAIL;
            out = std::move(file);
            return S_OK;
        }
        return E_FAIL;
    } catch (...) {
        return E_FAIL;
    }
}

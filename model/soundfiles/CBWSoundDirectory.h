#pragma once
// The folder in which a project keeps its sound files. Sound files with a bare name
// are relative to it; new sound files get fresh numbered names in it. The path always
// ends with '/' once set. UI thread.

#include "platform/Result.h"

#include <memory>
#include <string>
#include <string_view>

class CMtSoundSource;

class CBWSoundDirectory {
public:
    // Longest path including its final '/'.
    static constexpr size_t kMaxPath = 518;

    virtual ~CBWSoundDirectory() = default;

    // E_INVALIDARG when the path with its final '/' is longer than kMaxPath or empty.
    [[nodiscard]] HRESULT SetPath(std::string_view path);
    [[nodiscard]] HRESULT GetPath(std::string& out) const;
    [[nodiscard]] const std::string& Path() const noexcept { return m_path; }
    // A new sound file of this directory named "%08d" + extension with the lowest
    // number whose file does not exist yet (the file itself is not created). E_FAIL
    // when all 10000 names are taken, E_INVALIDARG without a path.
    [[nodiscard]] HRESULT CreateSoundFile(std::string_view extension, std::unique_ptr<CMtSoundSource>& out);

private:
    std::string m_path;
};

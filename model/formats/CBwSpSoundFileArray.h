#pragma once
// What the project builders read of the sound pool's imported files: an array of file
// items, each describing up to four versions of one file. The sound pool implements
// these; the model never sees the pool itself.

#include <string>

class CBwSpSoundFile {
public:
    // Versions of a file item.
    static constexpr int kViewProject = 2;   // the file the project uses
    static constexpr int kViewReference = 8; // its 44.1 kHz PCM companion

    virtual ~CBwSpSoundFile() = default;
    // Selects the version the other operations describe (1, 2, 4 or 8).
    virtual void SelectView(int view) = 0;
    [[nodiscard]] virtual std::string GetPath() const = 0;
    // 0 for an unknown view.
    [[nodiscard]] virtual int GetChannels() const = 0;
    [[nodiscard]] virtual int GetBitsPerSample() const = 0;
    [[nodiscard]] virtual int GetSampleRate() const = 0;
    // Frames of the selected version.
    [[nodiscard]] virtual double GetLength() const = 0;
    [[nodiscard]] virtual std::string GetTitle() const = 0;
    [[nodiscard]] virtual std::string GetArtist() const = 0;
    [[nodiscard]] virtual std::string GetGenre() const = 0;
    // Whether a reference file was made for the item.
    [[nodiscard]] virtual bool HasReference() const = 0;
};

class CBwSpSoundFileArray {
public:
    virtual ~CBwSpSoundFileArray() = default;
    [[nodiscard]] virtual int GetCount() const = 0;
    // Null for an index outside the array.
    [[nodiscard]] virtual CBwSpSoundFile* GetAt(int index) const = 0;
};

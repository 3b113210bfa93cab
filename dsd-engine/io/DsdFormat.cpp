/*
 * Lets the shared parser read through the engine's file object. Each positioned read is a seek and
 * then a read, so parsing moves the file's own position.
 */
#include "dsd-engine/io/DsdFormat.h"

#include "dsd-engine/io/CFileWrapper.h"

int64_t CFileByteSource::Length()
{
    return m_file.GetLength();
}

uint32_t CFileByteSource::ReadAt(int64_t position, void* buffer, uint32_t count)
{
    // A failed seek counts as zero bytes read.
    if (m_file.Seek(position, CFileWrapper::eSeekBegin) != position)
        return 0;
    return m_file.Read(buffer, count);
}

EDsdOpenError ReadDsdFileLayout(CFileWrapper& file, SDsdFileLayout& layout)
{
    CFileByteSource source(file);
    const EDsdOpenError result = platform::soundformat::ReadDsdFileLayout(source, layout);
    if (result == eDsdOpenOk)
        (void)file.Seek(layout.dataStart, CFileWrapper::eSeekBegin);
    return result;
}

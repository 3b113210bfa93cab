/*
 * Wraps one POSIX descriptor, which Open acquires and Close or the destructor gives up. Read and
 * Write loop over the system calls until the whole count is moved, and both continue from the
 * position that Seek sets. Without a descriptor, each operation reports failure.
 */
#include "model/soundfiles/CFileWrapper.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

CFileWrapper::~CFileWrapper()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool CFileWrapper::Open(const std::string& name, uint32_t access)
{
    Close();
    if (name.empty())
        return false;
    int flags = O_CLOEXEC;
    const bool read = (access & kAccessRead) != 0;
    const bool write = (access & kAccessWrite) != 0;
    if (read)
        flags |= write ? O_RDWR : O_RDONLY;
    else if (write)
        flags |= O_WRONLY | O_CREAT | O_TRUNC;
    else
        return false;
    m_fd = ::open(name.c_str(), flags, 0666);
    if (m_fd < 0)
        return false;
    struct stat st {};
    // Opening a directory for reading succeeds on POSIX, so it is refused here.
    if (::fstat(m_fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        Close();
        return false;
    }
    return true;
}

int64_t CFileWrapper::Seek(int64_t distance, int method)
{
    if (m_fd < 0)
        return -1;
    // An unknown origin counts as the beginning.
    const int whence = method == kCurrent ? SEEK_CUR : (method == kEnd ? SEEK_END : SEEK_SET);
    const off_t pos = ::lseek(m_fd, static_cast<off_t>(distance), whence);
    return pos < 0 ? -1 : static_cast<int64_t>(pos);
}

uint32_t CFileWrapper::Read(void* buffer, uint32_t count)
{
    if (m_fd < 0)
        return 0;
    uint32_t done = 0;
    auto* p = static_cast<char*>(buffer);
    while (done < count) {
        const ssize_t n = ::read(m_fd, p + done, count - done);
        // A signal arrived before any byte moved, so the same request is repeated.
        if (n < 0 && errno == EINTR)
            continue;
        // Bytes read by earlier rounds are not reported, although the position has moved past
        // them.
        if (n < 0)
            return 0;
        if (n == 0)
            break;
        done += static_cast<uint32_t>(n);
    }
    return done;
}

int64_t CFileWrapper::Tell() { return Seek(0, kCurrent); }

bool CFileWrapper::Write(const void* buffer, uint32_t count)
{
    if (m_fd < 0)
        return false;
    uint32_t done = 0;
    const auto* p = static_cast<const char*>(buffer);
    while (done < count) {
        const ssize_t n = ::write(m_fd, p + done, count - done);
        if (n < 0 && errno == EINTR)
            continue;
        // Earlier rounds may already have put part of the block into the file.
        if (n <= 0)
            return false;
        done += static_cast<uint32_t>(n);
    }
    return true;
}

bool CFileWrapper::Close()
{
    if (m_fd < 0)
        return false;
    const int rc = ::close(m_fd);
    // Cleared even when the close fails: the number may soon belong to another file, which a
    // second close would hit.
    m_fd = -1;
    return rc == 0;
}

int64_t CFileWrapper::Size() const
{
    struct stat st {};
    if (m_fd < 0 || ::fstat(m_fd, &st) != 0)
        return -1;
    return static_cast<int64_t>(st.st_size);
}

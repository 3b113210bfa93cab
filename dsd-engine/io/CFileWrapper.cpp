/*
 * Wraps POSIX file calls around one descriptor, m_fd, which is -1 whenever no file is held. Open
 * and Close change it, and the other calls check it first and fail without one. Read, Write and
 * Seek share the descriptor's position, while ReadPiecesAt passes its own offsets and leaves that
 * position alone. Opens, reads, writes and truncations interrupted by a signal are repeated; a
 * close is not.
 */
#include "dsd-engine/io/CFileWrapper.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

CFileWrapper::~CFileWrapper()
{
    (void)Close();
}

bool CFileWrapper::Open(const char* name, uint32_t access)
{
    (void)Close();
    if (name == nullptr)
        return false;
    int flags = O_CLOEXEC;
    // Without the read bit the write bit is not looked at: eAccessWrite alone creates or empties
    // the file, while both bits together open an existing one with its contents kept.
    if (access & eAccessRead)
        flags |= (access & eAccessWrite) ? O_RDWR : O_RDONLY;
    else
        flags |= O_WRONLY | O_CREAT | O_TRUNC;
    do {
        m_fd = ::open(name, flags, 0644);
    } while (m_fd < 0 && errno == EINTR);
    return m_fd >= 0;
}

int64_t CFileWrapper::Seek(int64_t distance, ESeek method)
{
    if (m_fd < 0)
        return -1;
    const int whence = method == eSeekBegin ? SEEK_SET : method == eSeekCurrent ? SEEK_CUR : SEEK_END;
    const off_t pos = ::lseek(m_fd, static_cast<off_t>(distance), whence);
    return pos < 0 ? -1 : static_cast<int64_t>(pos);
}

uint32_t CFileWrapper::Read(void* buffer, uint32_t count)
{
    if (m_fd < 0 || buffer == nullptr)
        return 0;
    auto* p = static_cast<unsigned char*>(buffer);
    uint32_t done = 0;
    while (done < count) {
        const ssize_t r = ::read(m_fd, p + done, count - done);
        if (r < 0 && errno == EINTR)
            continue;
        // An error after some bytes returns the shorter count, so a caller cannot tell it from the
        // end of the file.
        if (r <= 0)
            break;
        done += static_cast<uint32_t>(r);
    }
    return done;
}

int64_t CFileWrapper::ReadPiecesAt(int64_t position, const iovec* pieces, int count)
{
    if (m_fd < 0 || position < 0 || count < 0 || (count > 0 && pieces == nullptr))
        return -1;
    int64_t done = 0;
    const auto failed = [&] { return done > 0 ? done : int64_t{-1}; };
    while (count > 0) {
        const ssize_t r = ::preadv(m_fd, pieces, count, static_cast<off_t>(position + done));
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return failed();
        if (r == 0)
            break;
        done += r;
        auto left = static_cast<size_t>(r);
        // Steps over pieces that are completely filled. With pieces of 100 and 200 bytes and a
        // transfer of 150, left ends at 50 in the second piece, and the loop below reads its other
        // 150 bytes from position + 150.
        while (count > 0 && left >= pieces->iov_len) {
            left -= pieces->iov_len;
            ++pieces;
            --count;
        }
        if (count == 0 || left == 0)
            continue;
        // A transfer that stopped inside a piece: the rest of that piece alone.
        auto* p = static_cast<unsigned char*>(pieces->iov_base) + left;
        size_t n = pieces->iov_len - left;
        while (n > 0) {
            const ssize_t m = ::pread(m_fd, p, n, static_cast<off_t>(position + done));
            if (m < 0 && errno == EINTR)
                continue;
            if (m < 0)
                return failed();
            if (m == 0)
                return done;
            done += m;
            p += m;
            n -= static_cast<size_t>(m);
        }
        ++pieces;
        --count;
    }
    return done;
}

int64_t CFileWrapper::Tell()
{
    return Seek(0, eSeekCurrent);
}

bool CFileWrapper::Write(const void* buffer, uint32_t count, uint32_t* written)
{
    uint32_t done = 0;
    if (written)
        *written = 0;
    if (m_fd < 0 || (buffer == nullptr && count > 0))
        return false;
    const auto* p = static_cast<const unsigned char*>(buffer);
    while (done < count) {
        const ssize_t w = ::write(m_fd, p + done, count - done);
        if (w < 0 && errno == EINTR)
            continue;
        // A return of 0 also ends the loop, which could otherwise spin without progress.
        if (w <= 0)
            break;
        done += static_cast<uint32_t>(w);
        if (written)
            *written = done;
    }
    return done == count;
}

bool CFileWrapper::Close()
{
    if (m_fd < 0)
        return false;
    const int r = ::close(m_fd);
    // The descriptor is given up even when close reports an error; on Linux it is already released
    // then, and a second close could hit a file opened since.
    m_fd = -1;
    return r == 0;
}

bool CFileWrapper::Truncate(int64_t length)
{
    if (m_fd < 0 || length < 0)
        return false;
    int r = 0;
    do {
        r = ::ftruncate(m_fd, static_cast<off_t>(length));
    } while (r != 0 && errno == EINTR);
    return r == 0;
}

int64_t CFileWrapper::GetLength() const
{
    struct stat st {};
    if (m_fd < 0 || ::fstat(m_fd, &st) != 0)
        return -1;
    return static_cast<int64_t>(st.st_size);
}

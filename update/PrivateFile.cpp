/*
 * Creates a new file and writes to it through the system's own calls, with one implementation for
 * Windows and one for the other platforms. create() must succeed before data is written; the
 * destructor closes whatever is still open.
 */
#include "PrivateFile.h"

#if JUCE_WINDOWS
 #include <windows.h>
#else
 #include <cerrno>
 #include <fcntl.h>
 #include <unistd.h>
#endif

KESTRUN_UPDATE_BEGIN

PrivateFile::~PrivateFile()
{
    close();
}

#if JUCE_WINDOWS

bool PrivateFile::create (const juce::File& file)
{
    close();
    auto h = CreateFileW (file.getFullPathName().toWideCharPointer(), GENERIC_WRITE, 0, nullptr,
                          CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    // Failure is stored as nullptr, so closed and never opened look the same to the other methods.
    handle = (h == INVALID_HANDLE_VALUE) ? nullptr : h;
    return handle != nullptr;
}

bool PrivateFile::write (const void* data, size_t bytes)
{
    auto* p = static_cast<const char*> (data);

    while (bytes > 0)
    {
        DWORD written = 0;
        // WriteFile takes a 32-bit count, so larger data goes in pieces of at most 1 GiB: 5 GiB
        // takes at least five calls.
        const auto chunk = (DWORD) std::min<size_t> (bytes, 1u << 30);

        if (handle == nullptr || ! WriteFile ((HANDLE) handle, p, chunk, &written, nullptr) || written == 0)
            return false;

        p += written;
        bytes -= written;
    }

    return true;
}

void PrivateFile::close()
{
    if (handle != nullptr)
        CloseHandle ((HANDLE) handle);

    handle = nullptr;
}

bool PrivateFile::isOpen() const { return handle != nullptr; }

#else

bool PrivateFile::create (const juce::File& file)
{
    close();
    // O_EXCL makes the call fail if the name exists, even as a link, and O_CLOEXEC keeps the
    // descriptor out of programs started later.
    fd = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    return fd >= 0;
}

bool PrivateFile::write (const void* data, size_t bytes)
{
    auto* p = static_cast<const char*> (data);

    while (bytes > 0)
    {
        // A write may take only part of the data, so the loop goes on from where it stopped. After
        // a failure, the part already written stays in the file.
        const auto n = ::write (fd, p, bytes);

        if (n < 0 && errno == EINTR)
            continue;

        if (n <= 0)
            return false;

        p += n;
        bytes -= (size_t) n;
    }

    return true;
}

void PrivateFile::close()
{
    if (fd >= 0)
        ::close (fd);

    fd = -1;
}

bool PrivateFile::isOpen() const { return fd >= 0; }

#endif

KESTRUN_UPDATE_END

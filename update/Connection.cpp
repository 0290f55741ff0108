/*
 * Fetches a reply into memory or a download into a file, one request at a time, while another
 * thread may cancel it. Both get and download go through open, read the stream in chunks and close
 * it, reporting failure as text in Got::error, which stays empty on success. The lock guards the
 * stream's creation, cancelling and destruction, but not the blocking connect and reads, so cancel
 * never waits for the network. Nothing here clears the cancelled flag, so once it is set every
 * later request fails at once.
 */
#include "Connection.h"

#include "PrivateFile.h"

KESTRUN_UPDATE_BEGIN

namespace
{
    const char* const kNoAnswer = "no answer from the update server (are you online?)";

    juce::String partWay (int64_t got, int64_t wanted)
    {
        return "(" + juce::String (got) + " of " + juce::String (wanted) + " bytes)";
    }
}

Connection::~Connection()
{
    closeStream();
}

void Connection::cancel()
{
    // The flag is set before the lock is taken. If open has not made its stream yet, its second
    // check under the lock sees the flag; otherwise the stream is there to be cancelled.
    cancelled.exchange (true);

    const juce::ScopedLock sl (lock);

    if (stream != nullptr)
        stream->cancel();
}

void Connection::closeStream()
{
    const juce::ScopedLock sl (lock);
    stream.reset();
}

bool Connection::open (const juce::String& address, const juce::String& extraHeaders, Got& got)
{
    if (cancelled.load())
    {
        got.error = "cancelled";
        return false;
    }

    juce::WebInputStream* s = nullptr;

    {
        const juce::ScopedLock sl (lock);
        stream = std::make_unique<juce::WebInputStream> (juce::URL (address), false);
        s = stream.get();
        s->withConnectionTimeout (20000);
        // With no redirects followed, a 3xx answer ends as an error because its status is not 200.
        s->withNumRedirectsToFollow (0);

        if (extraHeaders.isNotEmpty())
            s->withExtraHeaders (extraHeaders);

        if (cancelled.load())
            s->cancel();
    }

    if (s->connect (nullptr))
    {
        got.status = s->getStatusCode();

        if (cancelled.load())
            got.error = "cancelled";
        else if (s->isError())
            got.error = kNoAnswer;
        else if (got.status != 200)
            got.error = "the update server answered " + juce::String (got.status);
    }
    else
    {
        got.status = 0;
        got.error = cancelled.load() ? "cancelled" : kNoAnswer;
    }

    if (got.error.isEmpty())
        return true;

    // On failure the stream is already gone and callers can simply return. After true, closing it
    // is their job.
    closeStream();
    return false;
}

Connection::Got Connection::get (const juce::String& address, int64_t limit)
{
    Got got;

    if (! open (address, "Cache-Control: no-cache\r\n", got))
        return got;

    auto* s = stream.get();
    juce::HeapBlock<char> chunk (16384);

    while (! cancelled.load())
    {
        const auto n = s->read (chunk.get(), 16384);

        if (n <= 0)
            break;

        got.body.append (chunk.get(), (size_t) n);

        // Checked after appending, so the body can pass the limit by at most one 16384 byte chunk.
        if ((int64_t) got.body.getSize() > limit)
        {
            got.error = "the reply was too large";
            break;
        }
    }

    // A reply that ends before its declared length, or on a broken transfer, is not the list.
    if (got.error.isEmpty() && ! cancelled.load())
    {
        const auto declared = s->getTotalLength();
        const auto received = (int64_t) got.body.getSize();

        // A negative length means the server declared none. With 500 declared and 300 received the
        // text ends in "(300 of 500 bytes)".
        if (declared >= 0 && declared != received)
            got.error = "the reply stopped part way " + partWay (received, declared);
        else if (s->isError())
            got.error = "the reply was cut off";
    }

    closeStream();

    // Last, so that a cancel replaces whatever error the interrupted read caused.
    if (cancelled.load())
        got.error = "cancelled";

    return got;
}

Connection::Got Connection::download (const juce::String& address, const juce::File& target, int64_t expected,
                                      std::function<bool (int64_t)> progress)
{
    Got got;

    if (! open (address, {}, got))
        return got;

    PrivateFile out;

    if (! out.create (target))
    {
        closeStream();
        got.error = "could not write to " + target.getParentDirectory().getFullPathName();
        return got;
    }

    auto* s = stream.get();
    juce::HeapBlock<char> chunk (65536);
    int64_t total = 0;

    while (! cancelled.load())
    {
        const auto n = s->read (chunk.get(), 65536);

        if (n <= 0)
            break;

        total += n;

        // Checked before writing, so no more than the expected bytes are passed to the file.
        if (total > expected)
        {
            got.error = "the download is larger than the update list says";
            break;
        }

        if (! out.write (chunk.get(), (size_t) n))
        {
            got.error = "could not write the download (is the disk full?)";
            break;
        }

        // A false from progress acts like cancel and also ends later requests on this object.
        if (progress != nullptr && ! progress (total))
            cancelled.exchange (true);
    }

    closeStream();

    if (cancelled.load())
        got.error = "cancelled";
    else if (total != expected && got.error.isEmpty())
        got.error = "the download stopped part way " + partWay (total, expected);

    out.close();
    return got;
}

KESTRUN_UPDATE_END

#pragma once

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <cstdlib>

namespace updatetest
{
    /** The loopback HTTPS server of tests/update/https_server.py, one per test program,
        serving the files put into its folder at https://localhost/. */
    class LocalServer
    {
    public:
        static LocalServer& get()
        {
            static LocalServer server;
            return server;
        }

        bool isRunning() const { return running; }

        juce::String url (const juce::String& path) const { return "https://localhost/" + path; }

        juce::File file (const juce::String& name) const { return folder.getChildFile (name); }

        void put (const juce::String& name, const juce::MemoryBlock& data) const
        {
            folder.getChildFile (name).replaceWithData (data.getData(), data.getSize());
        }

        void put (const juce::String& name, const juce::String& text) const
        {
            folder.getChildFile (name).replaceWithText (text);
        }

        /** The requests since the last clearLog, as "METHOD PATH CACHE-CONTROL" lines. */
        juce::StringArray requests() const
        {
            juce::StringArray lines;
            lines.addLines (folder.getChildFile ("requests.log").loadFileAsString());
            lines.removeEmptyStrings();
            return lines;
        }

        void clearLog() const { folder.getChildFile ("requests.log").deleteFile(); }

        ~LocalServer()
        {
            if (process.isRunning())
                process.kill();

            folder.deleteRecursively();
        }

    private:
        LocalServer()
            : folder (makeFolder())
        {
            const juce::StringArray args { "python3", TRILLITH_UPDATE_SERVER_SCRIPT, "--dir", folder.getFullPathName(),
                                           "--trust", "/etc/ssl/certs/ca-certificates.crt" };

            // On a loaded machine the server has been seen to exit before it listened:
            // start it again, a few times.
            for (int attempt = 0; attempt < 3 && ! running; ++attempt)
            {
                if (! process.start (args, 0))
                    return;

                for (int i = 0; i < 500 && process.isRunning() && ! running; ++i)
                {
                    juce::StreamingSocket probe;
                    running = probe.connect ("127.0.0.1", 443, 50);

                    if (! running)
                        juce::Thread::sleep (20);
                }

            }
        }

        static juce::File makeFolder()
        {
            // mkdtemp: tests start side by side, each with a folder of its own.
            char path[] = "/tmp/trillith-update-server-XXXXXX";
            return mkdtemp (path) != nullptr ? juce::File (path) : juce::File();
        }

        juce::File folder;
        juce::ChildProcess process;
        bool running = false;
    };

    /** Fails the test at once when the server could not start. */
    inline LocalServer& server()
    {
        auto& s = LocalServer::get();
        EXPECT_TRUE (s.isRunning()) << "the loopback HTTPS server did not start (python3, openssl and unshare are needed): "
                                    << s.file ("server.log").loadFileAsString();
        return s;
    }
}

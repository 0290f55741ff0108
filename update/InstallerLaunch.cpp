#include "InstallerLaunch.h"

#if JUCE_LINUX || JUCE_BSD
 #include <cerrno>
 #include <fcntl.h>
 #include <string>
 #include <sys/wait.h>
 #include <unistd.h>
 #include <vector>
#endif

KESTRUN_UPDATE_BEGIN

#if JUCE_LINUX || JUCE_BSD
namespace
{
    /** The program's full path: the name itself when it holds a slash, else the first
        executable of that name on the PATH; empty when there is none. */
    std::string findProgram (const juce::String& name)
    {
        if (name.containsChar ('/'))
            return name.toStdString();

        juce::StringArray folders;
        folders.addTokens (juce::SystemStats::getEnvironmentVariable ("PATH", {}), ":", "");

        for (const auto& folder : folders)
        {
            if (folder.isEmpty())
                continue;

            const auto candidate = (folder + "/" + name).toStdString();

            if (access (candidate.c_str(), X_OK) == 0)
                return candidate;
        }

        return {};
    }
}
#endif

bool startDetached (const juce::StringArray& arguments)
{
   #if JUCE_LINUX || JUCE_BSD
    if (arguments.isEmpty())
        return false;

    // Everything the children use is made before the first fork: in the child of a
    // process with other threads, only calls that are safe there may follow.
    const auto program = findProgram (arguments[0]);

    if (program.empty())
        return false;

    std::vector<std::string> texts;
    for (const auto& a : arguments)
        texts.push_back (a.toStdString());

    std::vector<char*> argv;
    for (auto& t : texts)
        argv.push_back (t.data());
    argv.push_back (nullptr);

    const int nothing = open ("/dev/null", O_RDWR | O_CLOEXEC);
    const pid_t child = fork();

    if (child == 0)
    {
        // The child starts the program as its own child and leaves at once: the
        // program is adopted by the system, which reaps it when it ends.
        const pid_t grandchild = fork();

        if (grandchild == 0)
        {
            setsid();

            if (nothing >= 0)
                for (const int stream : { STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO })
                    dup2 (nothing, stream);

            execv (program.c_str(), argv.data());
            _exit (127);
        }

        _exit (grandchild > 0 ? 0 : 1);
    }

    if (nothing >= 0)
        close (nothing);

    if (child < 0)
        return false;

    // The child does nothing but fork, so this wait ends at once; it reaps the child.
    int status = 0;
    pid_t waited;

    do
        waited = waitpid (child, &status, 0);
    while (waited < 0 && errno == EINTR);

    // A host that reaps its children itself leaves nothing to wait for.
    return waited < 0 || (WIFEXITED (status) && WEXITSTATUS (status) == 0);
   #else
    juce::ignoreUnused (arguments);
    return false;
   #endif
}

juce::String launchInstaller (const juce::File& installer)
{
   #if JUCE_MAC
    juce::ChildProcess process;
    const juce::StringArray args { "/usr/bin/open", "-b", "com.apple.installer", installer.getFullPathName() };
    return process.start (args, 0) ? juce::String() : juce::String ("macOS would not open the installer");
   #elif JUCE_WINDOWS
    return installer.startAsProcess() ? juce::String() : juce::String ("Windows would not start the installer");
   #else
    juce::ignoreUnused (installer);
    return "Linux builds do not open installers";
   #endif
}

void openWebPage (const juce::String& address)
{
    if (! address.startsWith ("https://"))
        return;

   #if JUCE_LINUX || JUCE_BSD
    startDetached ({ "xdg-open", address });
   #else
    juce::URL (address).launchInDefaultBrowser();
   #endif
}

KESTRUN_UPDATE_END

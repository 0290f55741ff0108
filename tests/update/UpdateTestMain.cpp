#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

// The update tests talk HTTPS to a server of their own on 127.0.0.1:443 and trust a test
// authority. So that nothing of this leaks onto the machine, the program re-runs itself in
// private network and mount namespaces: a loopback of its own, and the test authority
// bound over the certificate bundle that only this program sees.
namespace
{
    bool listingOnly (int argc, char** argv)
    {
        for (int i = 1; i < argc; ++i)
            if (std::strncmp (argv[i], "--gtest_list_tests", 18) == 0)
                return true;

        return false;
    }

    int enterSandbox (int argc, char** argv)
    {
        setenv ("TRILLITH_UPDATE_SANDBOX", "1", 1);

        std::vector<char*> args;
        static char unshare[] = "unshare", user[] = "--user", root[] = "--map-root-user",
                    net[] = "--net", mount[] = "--mount", end[] = "--";
        static char self[4096] {};

        if (readlink ("/proc/self/exe", self, sizeof (self) - 1) <= 0)
            return 1;

        args.push_back (unshare);

        if (geteuid() != 0)
        {
            args.push_back (user);
            args.push_back (root);
        }

        args.push_back (net);
        args.push_back (mount);
        args.push_back (end);
        args.push_back (self);

        for (int i = 1; i < argc; ++i)
            args.push_back (argv[i]);

        args.push_back (nullptr);
        execvp (args[0], args.data());
        std::fprintf (stderr, "update tests: cannot run unshare for their private network (%s)\n", std::strerror (errno));
        return 1;
    }

    bool bringLoopbackUp()
    {
        const int s = socket (AF_INET, SOCK_DGRAM, 0);

        if (s < 0)
            return false;

        ifreq req {};
        std::strncpy (req.ifr_name, "lo", IFNAMSIZ - 1);
        bool ok = ioctl (s, SIOCGIFFLAGS, &req) == 0;
        req.ifr_flags |= IFF_UP | IFF_RUNNING;
        ok = ok && ioctl (s, SIOCSIFFLAGS, &req) == 0;
        close (s);
        return ok;
    }
}

int main (int argc, char** argv)
{
    std::string madeCache;

    if (! listingOnly (argc, argv))
    {
        if (std::getenv ("TRILLITH_UPDATE_SANDBOX") == nullptr)
            return enterSandbox (argc, argv);

        if (! bringLoopbackUp())
        {
            std::fprintf (stderr, "update tests: cannot bring up the private loopback\n");
            return 1;
        }

        // Downloads land in a cache folder of this run only.
        char cache[] = "/tmp/trillith-update-cache-XXXXXX";

        if (mkdtemp (cache) == nullptr)
            return 1;

        setenv ("XDG_CACHE_HOME", cache, 1);
        madeCache = cache;
    }

    int result = 0;

    {
        juce::ScopedJuceInitialiser_GUI juce;
        ::testing::InitGoogleTest (&argc, argv);
        result = RUN_ALL_TESTS();
    }

    if (! madeCache.empty())
        juce::File (madeCache).deleteRecursively();

    return result;
}

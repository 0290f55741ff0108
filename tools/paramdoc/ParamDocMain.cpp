// Writes the parameter reference (docs/parameters.md) from the parameter table. The output is
// committed; a test runs this with --check, which fails when the committed file differs.
// Usage: trillith_paramdoc [--check] <parameters.md>
#include "tools/paramdoc/ParameterReference.h"

#include <iostream>

int main (int argc, char** argv)
{
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (argv[i]);

    const bool check = args.contains ("--check");
    args.removeString ("--check");
    if (args.size() != 1)
    {
        std::cerr << "Usage: trillith_paramdoc [--check] <parameters.md>\n";
        return 2;
    }

    juce::StringArray problems;
    const auto doc = trl::paramdoc::parameterReference (problems);
    for (const auto& problem : problems)
        std::cerr << problem << "\n";
    if (! problems.isEmpty())
        return 1;

    const juce::File file (juce::File::getCurrentWorkingDirectory().getChildFile (args[0]));
    if (check)
    {
        if (file.loadFileAsString() != doc)
        {
            std::cerr << file.getFullPathName() << " is not what the parameter table gives. Run "
                      << "trillith_paramdoc " << args[0] << " and commit the result.\n";
            return 1;
        }
        return 0;
    }

    if (! file.replaceWithText (doc, false, false, "\n"))
    {
        std::cerr << "Cannot write " << file.getFullPathName() << "\n";
        return 1;
    }
    std::cout << "Wrote " << file.getFullPathName() << "\n";
    return 0;
}

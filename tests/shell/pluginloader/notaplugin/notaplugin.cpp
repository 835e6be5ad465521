// A shared library that is not a Qt plug-in at all.
extern "C" int fixtureNotAPlugin()
{
    return 42;
}

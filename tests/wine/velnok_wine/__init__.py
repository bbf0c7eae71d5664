"""The Wine harness: a throw-away prefix, the test driver's language, the
one way to install programs into a prefix, the end-to-end cases and the
suite that runs them. The suite, the demo, the bench and the screenshots
all import it the same way, with tests/wine on PYTHONPATH (the Makefile
and CMake set it); see tests/wine/README.md."""

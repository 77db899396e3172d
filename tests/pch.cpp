// The precompiled headers of the tests are made from this target (tests/CMakeLists.txt).

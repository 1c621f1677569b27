// Included into every test program. The checkout and build folders are
// compiled into one generated file of the build instead of each test's
// command line, so a test's object file does not depend on where the
// checkout lies and the compiler cache serves it to any checkout.
#pragma once

const char* kavro_test_source_dir() noexcept;
const char* kavro_test_binary_dir() noexcept;

#include "nls_fixture.h"
TEST(Placeholder, Builds) {}

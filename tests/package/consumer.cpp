// SPDX-License-Identifier: MIT
#include <tap/tap.h>

#include <string>

int main() {
    const std::string language = "C++";
    plan(2);
    // The format's %s takes a C string, never a std::string.
    ok(1, "linked from %s", language.c_str());
    skip(1, "nothing to skip");
    return exit_status();
}

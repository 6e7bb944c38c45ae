// SPDX-License-Identifier: MIT
// The comparisons are macros: they must not break the standard library or
// GoogleTest, whichever is included first.
#ifdef TAP_FIRST
#include "tap/tap.h"
#endif

#include <gtest/gtest.h>

#include <iostream>
#include <regex>
#include <string>
#include <thread>

#ifndef TAP_FIRST
#include "tap/tap.h"
#endif

bool names_still_work() {
    std::regex pattern("a+");
    std::thread([] {}).join();
    return std::regex_search(std::string("aa"), pattern) && !std::cin.fail();
}

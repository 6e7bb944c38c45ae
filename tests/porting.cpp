// SPDX-License-Identifier: MIT
// The programs of porting.c as C++, and those of C++'s own.
#include "porting.c"

#include <stdexcept>
#include <string>

namespace {

void cxx_verdicts() {
    plan(6);
    todo_start("verdicts");
#line 1000 "porting.cpp"
    diag("%d", throws_ok<std::runtime_error>([] { throw std::runtime_error("x"); }, "throws_ok"));
    diag("%d", throws_ok<std::runtime_error>([] {}, "throws_ok"));
    diag("%d", lives_ok([] {}, "lives_ok"));
    diag("%d", lives_ok([] { throw std::logic_error("y"); }, "lives_ok"));
    diag("%d", is(std::string("a"), std::string("a"), "is"));
    diag("%d", is(std::string("a"), std::string("b"), "is"));
    todo_end();
}

} // namespace

// main in porting.c walks this table after c_programs and stops at the null name.
extern const struct program cxx_programs[] = {
    {"cxx_verdicts", cxx_verdicts},
    {nullptr, nullptr},
};
